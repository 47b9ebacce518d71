"""The type stub LentixSDK.pyi against the module: the same names, the same
parameters (names and count) and results of the shape it declares."""
import ast
import os

import pytest

import LentixSDK as sdk

STUB = os.path.join(os.environ["LENTIX_SOURCE_DIR"], "python", "LentixSDK.pyi")


def stub_tree():
    with open(STUB) as f:
        return ast.parse(f.read())


def stub_functions():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.FunctionDef)}


def stub_constants():
    return {node.target.id for node in stub_tree().body
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
            and isinstance(node.annotation, ast.Name) and node.annotation.id == "int"}


def test_stub_names_every_function_and_constant_of_the_module():
    module_functions = {n for n in dir(sdk) if n.startswith("Py_Lentix_")}
    module_constants = {n for n in dir(sdk) if n.isupper() and isinstance(getattr(sdk, n), int)}
    assert set(stub_functions()) == module_functions
    assert len(module_functions) == 37
    assert stub_constants() == module_constants


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_stub_parameters_match_the_module(name):
    node = stub_functions()[name]
    params = [a.arg for a in node.args.args]
    function = getattr(sdk, name)
    # Too many positional arguments: the module names its own count.
    with pytest.raises(TypeError) as info:
        function(*range(len(params) + 1))
    expected = "%d positional argument" % len(params) if params else "takes no arguments"
    assert expected in str(info.value)
    if function.__doc__:  # the call line of the docstring names the parameters
        call = function.__doc__.strip().splitlines()[0]
        inside = call[call.index("(") + 1:call.rindex(")")]
        documented = [p.split("=")[0].strip() for p in inside.split(",") if p.strip()]
        assert documented == params
    if params:  # every parameter is accepted by its keyword
        with pytest.raises(Exception) as info:
            function(**{p: object() for p in params})
        assert "keyword" not in str(info.value) and "missing" not in str(info.value)


def returned_arity(node):
    """None for a plain result, else the tuple lengths the stub allows."""
    ann = node.returns
    if isinstance(ann, ast.Subscript) and isinstance(ann.value, ast.Name):
        if ann.value.id == "tuple":
            elts = ann.slice.elts if isinstance(ann.slice, ast.Tuple) else [ann.slice]
            if any(isinstance(e, ast.Constant) and e.value is Ellipsis for e in elts):
                return None
            return {len(elts)}
        if ann.value.id == "Union":
            return set().union(*(returned_arity(ast.FunctionDef(returns=e)) or set()
                                 for e in ann.slice.elts))
    return None


SAFE_ARGS = {"cfg": None, "datas": None, "controls": None, "func_name": "no_such_control",
             "time_out": 1}


@pytest.mark.parametrize("name", sorted(set(stub_functions()) - {
    "Py_Lentix_open", "Py_Lentix_autoopen", "Py_Lentix_scan", "Py_Lentix_close",
    "Py_Lentix_setCamCfg"}))
def test_results_have_the_stubs_shape_on_a_camera_without_board(name):
    node = stub_functions()[name]
    code, handle, _ = sdk.Py_Lentix_open(
        {k: 0 for k in ("u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes",
                        "u16Vid", "u32Size", "u32I2cAddr", "u8PixelBits", "emI2cMode",
                        "emImageFmtMode", "u32TransLvl")}, 200)
    assert code != 0
    try:
        args = [SAFE_ARGS.get(a.arg, 0) for a in node.args.args[1:]]
        result = getattr(sdk, name)(handle, *args)
    finally:
        sdk.Py_Lentix_close(handle)
    arity = returned_arity(node)
    if arity is None:
        assert result is None or isinstance(result, int)
    else:
        assert isinstance(result, tuple) and len(result) in arity
