/*
 * LentixSDK: the camera library as a CPython 3.11 extension module.
 *
 * A thin layer without state over the flat C interface (LentixLib.h). Every
 * Py_Lentix_* function binds its arguments to its parameters, converts them
 * one after another to the C types, calls one Lentix_* function (most of them
 * with the interpreter lock released) and turns the C results into Python
 * objects: the code as an int, first in a tuple when there is more. Board
 * failures come back as codes; only wrong arguments raise, and they raise
 * before the board is touched.
 *
 * Byte data handed to Python is always a read-only memoryview of unsigned
 * bytes over a ByteStore exporter:
 *   - frame data: the exporter lies directly over the frame store slot and
 *     holds a reference to the slot's buffer (frame_buffer.h), so a view kept
 *     past setCamCfg or close still shows live (if stale) memory; holding a
 *     view does not hold the frame in the store;
 *   - serial numbers, user data and board configuration: the exporter owns a
 *     buffer of its own that dies with the last view.
 *
 * A handle is a capsule named "AnyNameUWant" around the LentixHandle. Close
 * renames the capsule, so that a closed handle raises ValueError instead of
 * reaching the freed camera.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LentixLib.h"
#include "config_modes.h"
#include "frame_buffer.h"
#include "lentix_board_facts.h"
#include "lentix_controller/src/script_interrupt.h"
#include "lentix_stream.h"

namespace {

const char kModuleName[] = "LentixSDK";
const char kSourceName[] = "pyLentix3x";
const char kCapsuleName[] = "AnyNameUWant";
// A closed handle keeps its pointer (a capsule cannot hold null) under a name
// that no lookup asks for.
const char kClosedCapsuleName[] = "AnyNameUWant (closed)";

constexpr int kScanEntries = 255;
constexpr Uint32 kVendorLengthMask = 0xFFFF;  // wLength carries the low 16 bits

static_assert(sizeof(i2c_mode) == sizeof(int), "i2c_mode travels as int");
static_assert(sizeof(format_mode) == sizeof(int), "format_mode travels as int");

/* ------------------------------------------------------------------------ */
/* Small reference helpers                                                   */
/* ------------------------------------------------------------------------ */

// Owns one strong reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* obj) : obj_(obj) {}
    ~Ref() { Py_XDECREF(obj_); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    PyObject* get() const { return obj_; }
    void reset(PyObject* obj) {
        Py_XDECREF(obj_);
        obj_ = obj;
    }
    PyObject* release() {
        PyObject* obj = obj_;
        obj_ = nullptr;
        return obj;
    }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    PyObject* obj_ = nullptr;
};

// A tuple of the given new references; null (and all of them dropped) if any
// is null or the tuple cannot be made.
PyObject* tupleOf(std::initializer_list<PyObject*> items) {
    bool complete = std::all_of(items.begin(), items.end(), [](PyObject* o) { return o; });
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        if (tuple != nullptr) {
            PyTuple_SET_ITEM(tuple, i++, item);
        } else {
            Py_XDECREF(item);
        }
    }
    return tuple;
}

PyObject* codeObject(Uint32 code) {
    return PyLong_FromUnsignedLong(code);
}

/* ------------------------------------------------------------------------ */
/* Parameter names and argument binding                                      */
/* ------------------------------------------------------------------------ */

enum Param {
    kHandle,
    kCfg,
    kUsbIdx,
    kRegAddr,
    kVal,
    kShipAddr,
    kCommand,
    kValue,
    kIndex,
    kBuffsize,
    kDatas,
    kU16Addr,
    kU8Len,
    kAddress,
    kLength,
    kTimeOut,
    kMode,
    kControls,
    kControlsLength,
    kFuncName,
    // The stream engine's (module LentixEngine).
    kIdleMs,
    kFlags,
    kTimeout,
    kTicket,
    kOn,
    kParamCount
};

const char* const kParamText[kParamCount] = {
    "handle",   "cfg",     "usbIdx",   "regAddr",         "val",
    "shipAddr", "command", "value",    "index",           "buffsize",
    "datas",    "u16Addr", "u8Len",    "address",         "length",
    "time_out", "mode",    "controls", "controls_length", "func_name",
    "idle_ms",  "flags",   "timeout",  "ticket",          "on"};

// Interned at load; keyword names at call sites are interned too, so most
// keyword matches are identity checks.
PyObject* g_paramNames[kParamCount];

constexpr int kMaxParams = 6;

struct Signature {
    const char* name;      // the function's name, as the binding errors give it
    const char* qualname;  // the name of its traceback entry
    int line;              // the line of its traceback entry
    int count;             // parameters
    int required;          // leading parameters without a default
    Param params[kMaxParams];
};

// Strong references to the bound arguments; a parameter not given is null.
struct BoundArgs {
    PyObject* values[kMaxParams] = {};
    ~BoundArgs() {
        for (PyObject* v : values) Py_XDECREF(v);
    }
    void set(int i, PyObject* v) {
        Py_INCREF(v);
        Py_XSETREF(values[i], v);
    }
};

void raiseArgumentCount(const Signature& s, Py_ssize_t given) {
    Py_ssize_t expected = given < s.required ? s.required : s.count;
    const char* bound = given < s.required ? "at least" : "at most";
    if (s.required == s.count) bound = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 s.name, bound, expected, expected == 1 ? "" : "s", given);
}

// 1 when key names parameter i, 0 when not, -1 on error.
int namesParam(const Signature& s, int i, PyObject* key) {
    PyObject* name = g_paramNames[s.params[i]];
    if (name == key) return 1;
    if (PyUnicode_GET_LENGTH(name) != PyUnicode_GET_LENGTH(key)) return 0;
    int cmp = PyUnicode_Compare(name, key);
    if (cmp == -1 && PyErr_Occurred()) return -1;
    return cmp == 0 ? 1 : 0;
}

// The keywords left over once the required parameters were looked up: each
// must name a parameter not given by position.
bool bindRemainingKeywords(const Signature& s, PyObject* kwargs, int given, BoundArgs* bound) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        int found = -1;
        for (int i = given; i < s.count && found < 0; ++i) {
            if (g_paramNames[s.params[i]] == key) found = i;
        }
        if (found < 0 && !PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.name);
            return false;
        }
        for (int i = given; i < s.count && found < 0; ++i) {
            int match = namesParam(s, i, key);
            if (match < 0) return false;
            if (match) found = i;
        }
        if (found >= 0) {
            bound->set(found, value);
            continue;
        }
        for (int i = 0; i < given; ++i) {
            int match = namesParam(s, i, key);
            if (match < 0) return false;
            if (match) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             s.name, key);
                return false;
            }
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, key);
        return false;
    }
    return true;
}

bool bindArguments(const Signature& s, PyObject* args, PyObject* kwargs, BoundArgs* bound) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    Py_ssize_t keywords = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
    if (s.count == 0) {
        if (given > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", s.name, given);
            return false;
        }
        if (keywords > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", s.name);
            return false;
        }
        return true;
    }
    if (given > s.count) {
        raiseArgumentCount(s, given);
        return false;
    }
    for (Py_ssize_t i = 0; i < given; ++i)
        bound->set(static_cast<int>(i), PyTuple_GET_ITEM(args, i));
    if (keywords == 0) {
        if (given < s.required) {
            raiseArgumentCount(s, given);
            return false;
        }
        return true;
    }
    // Required parameters are looked up first; a missing one counts the
    // parameters before it as given. Optional ones only while keywords remain.
    for (int i = static_cast<int>(given); i < s.count; ++i) {
        if (i >= s.required && keywords == 0) break;
        PyObject* value = PyDict_GetItemWithError(kwargs, g_paramNames[s.params[i]]);
        if (value != nullptr) {
            bound->set(i, value);
            --keywords;
            continue;
        }
        if (PyErr_Occurred()) return false;
        if (i < s.required) {
            raiseArgumentCount(s, i);
            return false;
        }
    }
    return keywords == 0 || bindRemainingKeywords(s, kwargs, static_cast<int>(given), bound);
}

using Body = PyObject* (*)(PyObject* module, PyObject* const* args);

// The entry point of every function: binding, the body, and the traceback
// entry "LentixSDK.Py_Lentix_..." in "pyLentix3x" for whatever it raised.
template <const Signature& S, Body B>
PyObject* entry(PyObject* module, PyObject* args, PyObject* kwargs) {
    BoundArgs bound;
    PyObject* result = bindArguments(S, args, kwargs, &bound) ? B(module, bound.values) : nullptr;
    if (result == nullptr) _PyTraceback_Add(S.qualname, kSourceName, S.line);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Integer conversion                                                        */
/* ------------------------------------------------------------------------ */

// A new reference to an int for obj: ints (and their subclasses) as they
// are, anything else through its type's __int__.
PyObject* integerOf(PyObject* obj) {
    if (PyLong_Check(obj)) return Py_NewRef(obj);
    PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
    PyObject* result =
        (number != nullptr && number->nb_int != nullptr) ? number->nb_int(obj) : nullptr;
    if (result == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an integer is required");
        return nullptr;
    }
    if (PyLong_CheckExact(result)) return result;
    if (PyLong_Check(result)) {
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be "
                             "removed in a future version of Python.",
                             Py_TYPE(result)->tp_name) < 0) {
            Py_DECREF(result);
            return nullptr;
        }
        return result;
    }
    PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                 Py_TYPE(result)->tp_name);
    Py_DECREF(result);
    return nullptr;
}

// The boards' C long is 32 bits wide: the interpreter's own range errors
// are those of a 32-bit long, whatever the host's width.
constexpr long long kLongMin = INT32_MIN;
constexpr long long kLongMax = INT32_MAX;
constexpr unsigned long long kUnsignedLongMax = UINT32_MAX;

// Unsigned types: negatives raise "can't convert negative value to <type>",
// values past 32 bits the interpreter's unsigned long error, values past the
// type's own maximum "value too large to convert to <type>".
bool asUnsigned(PyObject* obj, const char* typeName, unsigned long long maximum, Uint32* out) {
    Ref value(integerOf(obj));
    if (!value) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow < 0 || (overflow == 0 && v < 0)) {
        PyErr_Format(PyExc_OverflowError, "can't convert negative value to %s", typeName);
        return false;
    }
    if (overflow > 0 || static_cast<unsigned long long>(v) > kUnsignedLongMax) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned long");
        return false;
    }
    if (static_cast<unsigned long long>(v) > maximum) {
        PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", typeName);
        return false;
    }
    *out = static_cast<Uint32>(v);
    return true;
}

bool asUint8(PyObject* obj, Uint8* out) {
    Uint32 v;
    if (!asUnsigned(obj, "Uint8", UINT8_MAX, &v)) return false;
    *out = static_cast<Uint8>(v);
    return true;
}

bool asUint16(PyObject* obj, Uint16* out) {
    Uint32 v;
    if (!asUnsigned(obj, "Uint16", UINT16_MAX, &v)) return false;
    *out = static_cast<Uint16>(v);
    return true;
}

bool asUint32(PyObject* obj, Uint32* out) {
    return asUnsigned(obj, "Uint32", UINT32_MAX, out);
}
bool asUnsignedInt(PyObject* obj, Uint32* out) {
    return asUnsigned(obj, "unsigned int", UINT32_MAX, out);
}

bool asSize(PyObject* obj, size_t* out) {
    Uint32 v;
    if (!asUnsigned(obj, "size_t", UINT32_MAX, &v)) return false;
    *out = v;
    return true;
}

// int and the two enumerations: a signed 32-bit value.
bool asInt(PyObject* obj, int* out) {
    Ref value(integerOf(obj));
    if (!value) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < kLongMin || v > kLongMax) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool asInt64(PyObject* obj, Int64* out) {
    Ref value(integerOf(obj));
    if (!value) return false;
    long long v = PyLong_AsLongLong(value.get());
    if (v == -1 && PyErr_Occurred()) return false;
    *out = v;
    return true;
}

// A view length: the object's __index__, kept within the buffer it covers.
bool asViewLength(PyObject* obj, size_t capacity, Py_ssize_t* out) {
    Py_ssize_t v = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) return false;
    *out = std::clamp<Py_ssize_t>(v, 0, static_cast<Py_ssize_t>(capacity));
    return true;
}

// The rich comparison obj != 0 (or != None), as a truth value; -1 on error.
int differsFrom(PyObject* obj, PyObject* other) {
    Ref result(PyObject_RichCompare(obj, other, Py_NE));
    return result ? PyObject_IsTrue(result.get()) : -1;
}

int differsFromZero(PyObject* obj) {
    Ref zero(PyLong_FromLong(0));
    return zero ? differsFrom(obj, zero.get()) : -1;
}

/* ------------------------------------------------------------------------ */
/* Handles                                                                   */
/* ------------------------------------------------------------------------ */

// The camera behind a handle; null with the interpreter's ValueError for
// anything that is not an open handle of this module.
LentixHandle handleOf(PyObject* obj) {
    return PyCapsule_GetPointer(obj, kCapsuleName);
}

// The registered object stays referenced by the handle (as its capsule's
// context) until the next registration or the close: the bridge keeps the
// array's address and reads the records at every set.
void keepControls(PyObject* capsule, PyObject* controls) {
    PyObject* previous = static_cast<PyObject*>(PyCapsule_GetContext(capsule));
    PyCapsule_SetContext(capsule, Py_XNewRef(controls));
    Py_XDECREF(previous);
}

void dropControls(PyObject* capsule) {
    keepControls(capsule, nullptr);
}

/* ------------------------------------------------------------------------ */
/* Configuration dictionaries                                                */
/* ------------------------------------------------------------------------ */

enum class FieldType { U8, U16, U32, Enum };

struct CfgField {
    const char* key;
    FieldType type;
    size_t offset;
};

#define LENTIX_CFG_FIELD(name, type) \
    { #name, FieldType::type, offsetof(LentixCfg, name) }

// Input: the order in which the keys are read.
const CfgField kCfgInput[] = {
    LENTIX_CFG_FIELD(u32CameraType, U32),   LENTIX_CFG_FIELD(u32Width, U32),
    LENTIX_CFG_FIELD(u32Height, U32),       LENTIX_CFG_FIELD(usbType, U8),
    LENTIX_CFG_FIELD(u8PixelBytes, U8),     LENTIX_CFG_FIELD(u16Vid, U16),
    LENTIX_CFG_FIELD(u32Size, U32),         LENTIX_CFG_FIELD(u32I2cAddr, U32),
    LENTIX_CFG_FIELD(u8PixelBits, U8),      LENTIX_CFG_FIELD(emI2cMode, Enum),
    LENTIX_CFG_FIELD(emImageFmtMode, Enum), LENTIX_CFG_FIELD(u32TransLvl, U32)};

// Output: the order in which the keys are inserted ("u8PixelBits" before
// "u32I2cAddr", unlike the input order).
const CfgField kCfgOutput[] = {
    LENTIX_CFG_FIELD(u32CameraType, U32),   LENTIX_CFG_FIELD(u32Width, U32),
    LENTIX_CFG_FIELD(u32Height, U32),       LENTIX_CFG_FIELD(usbType, U8),
    LENTIX_CFG_FIELD(u8PixelBytes, U8),     LENTIX_CFG_FIELD(u16Vid, U16),
    LENTIX_CFG_FIELD(u32Size, U32),         LENTIX_CFG_FIELD(u8PixelBits, U8),
    LENTIX_CFG_FIELD(u32I2cAddr, U32),      LENTIX_CFG_FIELD(emI2cMode, Enum),
    LENTIX_CFG_FIELD(emImageFmtMode, Enum), LENTIX_CFG_FIELD(u32TransLvl, U32)};

#undef LENTIX_CFG_FIELD

constexpr int kCfgFields = sizeof(kCfgInput) / sizeof(kCfgInput[0]);
static_assert(kCfgFields == 12, "twelve configuration keys");

// The key objects, interned at load, by input position.
PyObject* g_cfgKeys[kCfgFields];

PyObject* cfgKey(const char* key) {
    for (int i = 0; i < kCfgFields; ++i) {
        if (std::strcmp(kCfgInput[i].key, key) == 0) return g_cfgKeys[i];
    }
    return nullptr;
}

template <typename T>
void storeField(LentixCfg* cfg, size_t offset, T value) {
    std::memcpy(reinterpret_cast<char*>(cfg) + offset, &value, sizeof value);
}

template <typename T>
T loadField(const LentixCfg& cfg, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(&cfg) + offset, sizeof value);
    return value;
}

// cfg[key]: a plain lookup for an exact dict (KeyError carrying the key),
// the general item access for anything else.
PyObject* cfgItem(PyObject* cfg, PyObject* key) {
    if (!PyDict_CheckExact(cfg)) return PyObject_GetItem(cfg, key);
    PyObject* value = PyDict_GetItemWithError(cfg, key);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return Py_NewRef(value);
}

bool convertField(PyObject* value, const CfgField& field, LentixCfg* out) {
    switch (field.type) {
        case FieldType::U8: {
            Uint8 v;
            if (!asUint8(value, &v)) return false;
            storeField(out, field.offset, v);
            return true;
        }
        case FieldType::U16: {
            Uint16 v;
            if (!asUint16(value, &v)) return false;
            storeField(out, field.offset, v);
            return true;
        }
        case FieldType::U32: {
            Uint32 v;
            if (!asUint32(value, &v)) return false;
            storeField(out, field.offset, v);
            return true;
        }
        case FieldType::Enum: {
            int v;
            if (!asInt(value, &v)) return false;
            storeField(out, field.offset, v);
            return true;
        }
    }
    return false;
}

// Reads and converts the twelve keys one after another, in input order.
bool readConfig(PyObject* cfg, LentixCfg* out) {
    LentixCfg record{};
    for (int i = 0; i < kCfgFields; ++i) {
        Ref value(cfgItem(cfg, g_cfgKeys[i]));
        if (!value || !convertField(value.get(), kCfgInput[i], &record)) return false;
    }
    *out = record;
    return true;
}

PyObject* fieldObject(const LentixCfg& cfg, const CfgField& field) {
    switch (field.type) {
        case FieldType::U8:
            return PyLong_FromUnsignedLong(loadField<Uint8>(cfg, field.offset));
        case FieldType::U16:
            return PyLong_FromUnsignedLong(loadField<Uint16>(cfg, field.offset));
        case FieldType::U32:
            return PyLong_FromUnsignedLong(loadField<Uint32>(cfg, field.offset));
        case FieldType::Enum:
            return PyLong_FromLong(loadField<int>(cfg, field.offset));
    }
    return nullptr;
}

bool setItem(PyObject* dict, PyObject* key, PyObject* value) {
    Ref owned(value);
    return owned && PyDict_SetItem(dict, key, owned.get()) == 0;
}

// A new dict of the record in output order; with "u64Time" last for frames.
PyObject* configDict(const LentixCfg& cfg, const Uint64* frameTime = nullptr) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const CfgField& field : kCfgOutput) {
        if (!setItem(dict.get(), cfgKey(field.key), fieldObject(cfg, field))) return nullptr;
    }
    if (frameTime != nullptr) {
        Ref key(PyUnicode_InternFromString("u64Time"));
        if (!key || !setItem(dict.get(), key.get(), PyLong_FromUnsignedLongLong(*frameTime)))
            return nullptr;
    }
    return dict.release();
}

/* ------------------------------------------------------------------------ */
/* Byte views                                                                */
/* ------------------------------------------------------------------------ */

constexpr int kMaxViewDims = 3;

// The exporter behind every memoryview the module returns.
struct ByteStore {
    PyObject_HEAD Uint8* data;
    Py_ssize_t length;
    bool frameSlot;  // data is a frame slot buffer with a reference held, else owned
    // A frame of the stream engine (LentixEngine.Py_Lentix_streamNext): the
    // view is shaped by the frame's format (ndim 0: plain bytes), and the
    // store holds the handle and the frame's ticket, so that a frame whose
    // last view goes before it was released is released then.
    int ndim;
    Py_ssize_t itemsize;
    const char* format;
    Py_ssize_t shape[kMaxViewDims];
    Py_ssize_t strides[kMaxViewDims];
    PyObject* ticketHandle;  // the handle capsule (a strong reference), or null
    Uint64 ticket;
};

// Plain bytes, or the frame's shape for a consumer that asks for a shape (a
// memoryview does; numpy.asarray takes its shape and item type from it). A
// consumer that asks for bytes only gets the same memory as bytes: the frame
// is C-contiguous.
int byteStoreGetBuffer(PyObject* self, Py_buffer* view, int flags) {
    static Uint8 nothing = 0;
    auto* store = reinterpret_cast<ByteStore*>(self);
    Uint8* data = store->data != nullptr ? store->data : &nothing;
    if (PyBuffer_FillInfo(view, self, data, store->length, 1, flags) != 0) return -1;
    if (store->ndim == 0 || (flags & PyBUF_ND) != PyBUF_ND) return 0;
    view->ndim = store->ndim;
    view->itemsize = store->itemsize;
    view->shape = store->shape;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? store->strides : nullptr;
    view->format =
        (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(store->format) : nullptr;
    return 0;
}

void releaseTicket(ByteStore* store);

void byteStoreDealloc(PyObject* self) {
    auto* store = reinterpret_cast<ByteStore*>(self);
    releaseTicket(store);
    if (store->frameSlot) {
        frame_buffer_release(store->data);
    } else {
        PyMem_RawFree(store->data);
    }
    Py_TYPE(self)->tp_free(self);
}

PyBufferProcs kByteStoreBuffer = {byteStoreGetBuffer, nullptr};

// Filled in when the module loads (a static type, zero-filled until then).
PyTypeObject g_byteStoreType;

bool readyByteStoreType() {
    PyTypeObject& type = g_byteStoreType;
    if (type.tp_name != nullptr) return true;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = "LentixSDK.ByteStore";
    type.tp_basicsize = sizeof(ByteStore);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type.tp_dealloc = byteStoreDealloc;
    type.tp_as_buffer = &kByteStoreBuffer;
    if (PyType_Ready(&type) == 0) return true;
    type.tp_name = nullptr;
    return false;
}

// A new exporter of the data; it takes over the data's ownership (or, for a
// frame slot, the reference already taken) in every case. Null on failure.
ByteStore* storeOver(Uint8* data, Py_ssize_t length, bool frameSlot) {
    auto* store = reinterpret_cast<ByteStore*>(g_byteStoreType.tp_alloc(&g_byteStoreType, 0));
    if (store == nullptr) {
        if (frameSlot) {
            frame_buffer_release(data);
        } else {
            PyMem_RawFree(data);
        }
        return nullptr;
    }
    store->data = data;
    store->length = length;
    store->frameSlot = frameSlot;
    return store;
}

// A read-only view over a new exporter (storeOver).
PyObject* viewOver(Uint8* data, Py_ssize_t length, bool frameSlot) {
    ByteStore* store = storeOver(data, length, frameSlot);
    if (store == nullptr) return nullptr;
    Ref exporter(reinterpret_cast<PyObject*>(store));
    return PyMemoryView_FromObject(exporter.get());
}

// A zero-filled buffer for one C call, moved into a view afterwards.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { PyMem_RawFree(data_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Null while no buffer was made.
    Uint8* data() const { return data_; }
    size_t size() const { return size_; }

    bool allocate(size_t size) {
        void* block = PyMem_RawCalloc(size != 0 ? size : 1, 1);
        if (block == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        PyMem_RawFree(data_);
        data_ = static_cast<Uint8*>(block);
        size_ = size;
        return true;
    }

    // Makes sure the C function, which touches `needed` bytes, stays within
    // the buffer: grows it with zeros when it is shorter.
    bool cover(size_t needed) {
        if (needed <= size_) return true;
        void* block = PyMem_RawRealloc(data_, needed);
        if (block == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        data_ = static_cast<Uint8*>(block);
        std::memset(data_ + size_, 0, needed - size_);
        size_ = needed;
        return true;
    }

    PyObject* intoView(Py_ssize_t length) {
        Uint8* data = data_;
        data_ = nullptr;
        size_ = 0;
        return viewOver(data, length, false);
    }

private:
    Uint8* data_ = nullptr;
    size_t size_ = 0;
};

PyObject* copyView(const Uint8* bytes, size_t length) {
    ByteBuffer buffer;
    if (!buffer.allocate(length)) return nullptr;
    std::memcpy(buffer.data(), bytes, length);
    return buffer.intoView(static_cast<Py_ssize_t>(length));
}

/* ------------------------------------------------------------------------ */
/* Frames                                                                    */
/* ------------------------------------------------------------------------ */

// The bytes of a frame by its format, never past its slot (RGB and YUV frames
// of two bytes per pixel would otherwise reach twice the slot's length, and a
// configuration taken over without rebuilt buffers may describe larger frames
// than the slot holds). The products are counted in 64 bits: such a
// configuration's frames may pass 4 GiB, and cut to 32 bits their length
// would fall short of the bytes its slot holds.
Uint64 frameLength(const LentixCfg& cfg, Uint32 u32SlotBytes) {
    const Uint64 pixelBytes = Uint64{cfg.u32Width} * cfg.u32Height * cfg.u8PixelBytes;
    Uint64 length;
    switch (lentix_cfg_format_mode(cfg)) {
        case FORMAT_MODE_RAW:
        case FORMAT_MODE_MON:
            length = pixelBytes;
            break;
        case FORMAT_MODE_RGB:
        case FORMAT_MODE_YUV:
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            length = pixelBytes * 2;
            break;
        default:
            length = cfg.u32Size;
            break;
    }
    return std::min<Uint64>(length, u32SlotBytes);
}

// A view straight over the frame's slot; the view's exporter holds a
// reference to the slot buffer for as long as any view exists.
PyObject* frameView(const LentixOutData& frame) {
    if (frame.pu8ImageData == nullptr) return viewOver(nullptr, 0, false);
    frame_buffer_retain(frame.pu8ImageData);
    // A view's length is a Py_ssize_t, 32 bits on armhf.
    const Uint64 length = std::min<Uint64>(
        frameLength(frame.stImagePara, frame_buffer_size(frame.pu8ImageData)), PY_SSIZE_T_MAX);
    return viewOver(frame.pu8ImageData, static_cast<Py_ssize_t>(length), true);
}

// A module global looked up at call time, builtins next; NameError else.
PyObject* moduleGlobal(PyObject* module, const char* name) {
    Ref key(PyUnicode_InternFromString(name));
    if (!key) return nullptr;
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), key.get());
    if (value == nullptr && !PyErr_Occurred()) {
        PyObject* builtins = PyEval_GetBuiltins();
        value = builtins != nullptr ? PyDict_GetItemWithError(builtins, key.get()) : nullptr;
    }
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
        return nullptr;
    }
    return Py_NewRef(value);
}

// 1 when code differs from the module's USB_CAMERA_NO_ERROR, 0 when not.
int isFailure(PyObject* module, PyObject* code) {
    Ref noError(moduleGlobal(module, "USB_CAMERA_NO_ERROR"));
    return noError ? differsFrom(code, noError.get()) : -1;
}

// (code, view, dictionary) of a frame handed out, or (code, None, None).
PyObject* frameResult(PyObject* module, Uint32 code, const LentixOutData* frame, bool withTime) {
    Ref codeObj(codeObject(code));
    if (!codeObj) return nullptr;
    int failed = isFailure(module, codeObj.get());
    if (failed < 0) return nullptr;
    if (failed || frame == nullptr) {
        return tupleOf({codeObj.release(), Py_NewRef(Py_None), Py_NewRef(Py_None)});
    }
    LentixOutData record = *frame;
    PyObject* dict = configDict(record.stImagePara, withTime ? &record.u64Time : nullptr);
    PyObject* view = dict != nullptr ? frameView(record) : nullptr;
    return tupleOf({codeObj.release(), view, dict});
}

/* ------------------------------------------------------------------------ */
/* Device functions                                                          */
/* ------------------------------------------------------------------------ */

// (code, handle, cfg) of an open; on a failure to build them the camera is
// closed again rather than lost.
PyObject* openResult(Uint32 code, LentixHandle handle, const LentixCfg& cfg) {
    PyObject* dict = configDict(cfg);
    PyObject* capsule = nullptr;
    if (dict != nullptr) {
        capsule =
            handle != nullptr ? PyCapsule_New(handle, kCapsuleName, nullptr) : Py_NewRef(Py_None);
    }
    PyObject* result = tupleOf({codeObject(code), capsule, dict});
    if (result == nullptr && handle != nullptr) Lentix_close(handle);
    return result;
}

PyObject* autoopenBody(PyObject*, PyObject* const* a) {
    LentixCfg cfg;
    if (!readConfig(a[0], &cfg)) return nullptr;
    LentixHandle handle = nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_autoopen(handle, &cfg);
    Py_END_ALLOW_THREADS return openResult(code, handle, cfg);
}

PyObject* openBody(PyObject*, PyObject* const* a) {
    int usbIdx;
    LentixCfg cfg;
    if (!asInt(a[1], &usbIdx) || !readConfig(a[0], &cfg)) return nullptr;
    LentixHandle handle = nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_open(handle, &cfg, static_cast<Uint32>(usbIdx));
    Py_END_ALLOW_THREADS return openResult(code, handle, cfg);
}

PyObject* closeBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr || PyCapsule_SetName(a[0], kClosedCapsuleName) != 0) return nullptr;
    const Uint32 code = Lentix_close(handle);
    dropControls(a[0]);
    return codeObject(code);
}

PyObject* scanBody(PyObject*, PyObject* const*) {
    LentixIndexinfo boards[kScanEntries];
    std::memset(boards, 0, sizeof boards);
    Uint32 count;
    Py_BEGIN_ALLOW_THREADS count = Lentix_scan(boards);
    Py_END_ALLOW_THREADS Ref indexes(PyList_New(0));
    Ref serials(PyList_New(0));
    if (!indexes || !serials) return nullptr;
    Uint32 listed =
        count == USB_CAMERA_USB_CREATE_ERROR ? 0 : std::min<Uint32>(count, kScanEntries);
    for (Uint32 i = 0; i < listed; ++i) {
        Ref index(PyLong_FromUnsignedLong(boards[i].u8UsbIndex));
        Ref serial(copyView(boards[i].u8SerialNum, sizeof boards[i].u8SerialNum));
        if (!index || !serial || PyList_Append(indexes.get(), index.get()) != 0 ||
            PyList_Append(serials.get(), serial.get()) != 0)
            return nullptr;
    }
    return tupleOf({codeObject(count), indexes.release(), serials.release()});
}

PyObject* setCamCfgBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    LentixCfg cfg;
    if (handle == nullptr || !readConfig(a[1], &cfg)) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_setCamCfg(handle, &cfg);
    Py_END_ALLOW_THREADS return codeObject(code);
}

PyObject* getSensorCfgBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    // Zero-filled: the camera leaves u32CameraType and u32Size as it finds them.
    LentixCfg cfg{};
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_getSensorCfg(handle, &cfg);
    Py_END_ALLOW_THREADS return tupleOf({codeObject(code), configDict(cfg)});
}

/* ------------------------------------------------------------------------ */
/* Capture and frame functions                                               */
/* ------------------------------------------------------------------------ */

using HandleFn = Uint32 (*)(LentixHandle);

// handle -> code, with the lock released around the call or held through it.
template <HandleFn F, bool ReleaseLock>
PyObject* handleCallBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    Uint32 code;
    if (ReleaseLock) {
        Py_BEGIN_ALLOW_THREADS code = F(handle);
        Py_END_ALLOW_THREADS
    } else {
        code = F(handle);
    }
    return codeObject(code);
}

using SwitchFn = void (*)(LentixHandle);

template <SwitchFn F>
PyObject* switchBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    F(handle);
    Py_RETURN_NONE;
}

PyObject* readImageBody(PyObject* module, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    LentixOutData* frame = nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_readImage(handle, frame);
    Py_END_ALLOW_THREADS return frameResult(module, code, frame, true);
}

constexpr int kDefaultTimeOut = 1500;

PyObject* getSingleFrameBody(PyObject* module, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    int timeOut = kDefaultTimeOut;
    if (a[1] != nullptr && !asInt(a[1], &timeOut)) return nullptr;
    LentixOutData* frame = nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_getSingleFrame(handle, frame, timeOut);
    Py_END_ALLOW_THREADS return frameResult(module, code, frame, false);
}

PyObject* setModeBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    int mode;
    if (handle == nullptr || !asInt(a[1], &mode)) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_setMode(handle, mode);
    Py_END_ALLOW_THREADS return codeObject(code);
}

/* ------------------------------------------------------------------------ */
/* Register, user-data and board-configuration functions                     */
/* ------------------------------------------------------------------------ */

PyObject* writeSensorRegBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    Uint32 regAddr, val;
    if (handle == nullptr || !asUnsignedInt(a[1], &regAddr) || !asUnsignedInt(a[2], &val))
        return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_writeSensorReg(handle, regAddr, val);
    Py_END_ALLOW_THREADS return codeObject(code);
}

PyObject* readSensorRegBody(PyObject*, PyObject* const* a) {
    int regAddr;
    if (!asInt(a[1], &regAddr)) return nullptr;
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    Uint32 value = 0;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code =
        Lentix_readSensorReg(handle, static_cast<Uint32>(regAddr), &value);
    Py_END_ALLOW_THREADS return tupleOf({codeObject(code), PyLong_FromUnsignedLong(value)});
}

using WriteRegFn = Uint32 (*)(LentixHandle, Uint32, Uint32, Uint32);
using ReadRegFn = Uint32 (*)(LentixHandle, Uint32, Uint32, Uint32*);

// Only the 32-bit write takes its value as unsigned int; the others as int.
template <WriteRegFn F, bool UnsignedValue>
PyObject* writeRegBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    int shipAddr, regAddr;
    if (handle == nullptr || !asInt(a[1], &shipAddr) || !asInt(a[2], &regAddr)) return nullptr;
    Uint32 val;
    int signedVal;
    if (UnsignedValue ? !asUnsignedInt(a[3], &val) : !asInt(a[3], &signedVal)) return nullptr;
    if (!UnsignedValue) val = static_cast<Uint32>(signedVal);
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code =
        F(handle, static_cast<Uint32>(shipAddr), static_cast<Uint32>(regAddr), val);
    Py_END_ALLOW_THREADS return codeObject(code);
}

template <ReadRegFn F>
PyObject* readRegBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    int shipAddr, regAddr;
    if (handle == nullptr || !asInt(a[1], &shipAddr) || !asInt(a[2], &regAddr)) return nullptr;
    Uint32 value = 0;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code =
        F(handle, static_cast<Uint32>(shipAddr), static_cast<Uint32>(regAddr), &value);
    Py_END_ALLOW_THREADS return tupleOf({codeObject(code), PyLong_FromUnsignedLong(value)});
}

// The read buffer: made (zero-filled) when the requested length differs
// from 0, its size being length * 1 taken as size_t.
bool makeReadBuffer(PyObject* length, ByteBuffer* buffer) {
    int nonzero = differsFromZero(length);
    if (nonzero <= 0) return nonzero == 0;
    Ref one(PyLong_FromLong(1));
    Ref bytes(one ? PyNumber_Multiply(length, one.get()) : nullptr);
    size_t size;
    return bytes && asSize(bytes.get(), &size) && buffer->allocate(size);
}

// The write buffer: made when datas != None, len(datas) > 0 and length != 0,
// holding datas' items, each taken as Uint8.
PyObject* itemAt(PyObject* seq, Py_ssize_t i) {
    PySequenceMethods* sequence = Py_TYPE(seq)->tp_as_sequence;
    if (sequence != nullptr && sequence->sq_item != nullptr) return PySequence_GetItem(seq, i);
    Ref key(PyLong_FromSsize_t(i));
    return key ? PyObject_GetItem(seq, key.get()) : nullptr;
}

bool makeWriteBuffer(PyObject* datas, PyObject* length, ByteBuffer* buffer) {
    int given = differsFrom(datas, Py_None);
    if (given <= 0) return given == 0;
    Py_ssize_t items = PyObject_Length(datas);
    if (items < 0) return false;
    if (items == 0) return true;
    int nonzero = differsFromZero(length);
    if (nonzero <= 0) return nonzero == 0;
    if (!buffer->allocate(static_cast<size_t>(items))) return false;
    for (Py_ssize_t i = 0; i < items; ++i) {
        Ref item(itemAt(datas, i));
        if (!item || !asUint8(item.get(), buffer->data() + i)) return false;
    }
    return true;
}

PyObject* readUserDataBody(PyObject*, PyObject* const* a) {
    ByteBuffer buffer;
    if (!makeReadBuffer(a[2], &buffer)) return nullptr;
    LentixHandle handle = handleOf(a[0]);
    int addr, len;
    if (handle == nullptr || !asInt(a[1], &addr) || !asInt(a[2], &len)) return nullptr;
    Uint8 cLength = static_cast<Uint8>(len);
    if (!buffer.cover(cLength)) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code =
        Lentix_readUserData(handle, static_cast<Uint16>(addr), cLength, buffer.data());
    Py_END_ALLOW_THREADS Py_ssize_t viewLength;
    if (!asViewLength(a[2], buffer.size(), &viewLength)) return nullptr;
    return tupleOf({codeObject(code), buffer.intoView(viewLength)});
}

PyObject* writeUserDataBody(PyObject*, PyObject* const* a) {
    ByteBuffer buffer;
    if (!makeWriteBuffer(a[3], a[2], &buffer)) return nullptr;
    LentixHandle handle = handleOf(a[0]);
    int addr, len;
    if (handle == nullptr || !asInt(a[1], &addr) || !asInt(a[2], &len)) return nullptr;
    // The C function reads as many bytes as its length says: a shorter
    // datas is padded with zeros to that length.
    Uint8 cLength = static_cast<Uint8>(len);
    if (!buffer.cover(cLength)) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code =
        Lentix_writeUserData(handle, static_cast<Uint16>(addr), cLength, buffer.data());
    Py_END_ALLOW_THREADS return codeObject(code);
}

struct BoardConfigArgs {
    LentixHandle handle;
    int command, value, index, buffsize;
};

bool boardConfigArgs(PyObject* const* a, BoardConfigArgs* out) {
    out->handle = handleOf(a[0]);
    return out->handle != nullptr && asInt(a[1], &out->command) && asInt(a[2], &out->value) &&
           asInt(a[3], &out->index) && asInt(a[4], &out->buffsize);
}

// The bytes one vendor request moves: the low 16 bits of its length.
size_t vendorLength(int buffsize) {
    return static_cast<Uint32>(buffsize) & kVendorLengthMask;
}

PyObject* setboardConfigBody(PyObject*, PyObject* const* a) {
    ByteBuffer buffer;
    BoardConfigArgs c;
    if (!makeWriteBuffer(a[5], a[4], &buffer) || !boardConfigArgs(a, &c)) return nullptr;
    if (!buffer.cover(vendorLength(c.buffsize))) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_setboardConfig(
        c.handle, static_cast<Uint8>(c.command), static_cast<Uint16>(c.value),
        static_cast<Uint16>(c.index), static_cast<Uint32>(c.buffsize), buffer.data());
    Py_END_ALLOW_THREADS return codeObject(code);
}

PyObject* getboardConfigBody(PyObject*, PyObject* const* a) {
    ByteBuffer buffer;
    BoardConfigArgs c;
    if (!makeReadBuffer(a[4], &buffer) || !boardConfigArgs(a, &c)) return nullptr;
    if (!buffer.cover(vendorLength(c.buffsize))) return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_getboardConfig(
        c.handle, static_cast<Uint8>(c.command), static_cast<Uint16>(c.value),
        static_cast<Uint16>(c.index), static_cast<Uint32>(c.buffsize), buffer.data());
    Py_END_ALLOW_THREADS Py_ssize_t viewLength;
    if (!asViewLength(a[4], buffer.size(), &viewLength)) return nullptr;
    return tupleOf({codeObject(code), buffer.intoView(viewLength)});
}

/* ------------------------------------------------------------------------ */
/* Control functions                                                         */
/* ------------------------------------------------------------------------ */

// ctypes.addressof(controls.contents), or 0 for a false controls.
bool controlsAddress(PyObject* module, PyObject* controls, uintptr_t* out) {
    int given = PyObject_IsTrue(controls);
    if (given <= 0) {
        *out = 0;
        return given == 0;
    }
    Ref ctypes(moduleGlobal(module, "ctypes"));
    Ref addressof(ctypes ? PyObject_GetAttrString(ctypes.get(), "addressof") : nullptr);
    Ref contents(addressof ? PyObject_GetAttrString(controls, "contents") : nullptr);
    Ref address(contents ? PyObject_CallOneArg(addressof.get(), contents.get()) : nullptr);
    Ref value(address ? integerOf(address.get()) : nullptr);
    if (!value) return false;
    void* pointer = PyLong_AsVoidPtr(value.get());
    if (pointer == nullptr && PyErr_Occurred()) return false;
    *out = reinterpret_cast<uintptr_t>(pointer);
    return true;
}

// The ctypes object whose buffer holds the address: the outermost base of
// one of the objects that `controls` keeps alive (a ctypes pointer keeps its
// target, and a record of an array keeps the array as its base). Null with
// no error when `controls` shows no such object (a pointer made by cast from
// a bare address, for instance).
PyObject* controlsOwner(PyObject* ctypes, PyObject* controls, uintptr_t address) {
    Ref objects(PyObject_GetAttrString(controls, "_objects"));
    if (!objects || !PyDict_Check(objects.get())) {
        PyErr_Clear();
        return nullptr;
    }
    Ref addressof(PyObject_GetAttrString(ctypes, "addressof"));
    Ref sizeof_(PyObject_GetAttrString(ctypes, "sizeof"));
    if (!addressof || !sizeof_) {
        PyErr_Clear();
        return nullptr;
    }
    Py_ssize_t pos = 0;
    PyObject* value;
    while (PyDict_Next(objects.get(), &pos, nullptr, &value)) {
        Ref owner(Py_NewRef(value));
        for (;;) {
            Ref base(PyObject_GetAttrString(owner.get(), "_b_base_"));
            if (!base || base.get() == Py_None) break;
            owner.reset(base.release());
        }
        PyErr_Clear();
        Ref start(PyObject_CallOneArg(addressof.get(), owner.get()));
        Ref size(start ? PyObject_CallOneArg(sizeof_.get(), owner.get()) : nullptr);
        if (!size) {
            PyErr_Clear();
            continue;
        }
        const uintptr_t first = reinterpret_cast<uintptr_t>(PyLong_AsVoidPtr(start.get()));
        const Py_ssize_t bytes = PyLong_AsSsize_t(size.get());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        if (address >= first && address - first < static_cast<uintptr_t>(bytes))
            return PyLong_FromSize_t((first + static_cast<uintptr_t>(bytes) - address) /
                                     sizeof(Control));
    }
    return nullptr;
}

// Refuses a count of records that passes the end of the array `controls`
// points into, where `controls` shows that array. A count taken as negative
// passes every end.
bool checkControlsCount(PyObject* module, PyObject* controls, uintptr_t address, int count) {
    if (address == 0) return true;
    Ref ctypes(moduleGlobal(module, "ctypes"));
    if (!ctypes) return false;
    Ref available(controlsOwner(ctypes.get(), controls, address));
    if (!available) return !PyErr_Occurred();
    const size_t records = PyLong_AsSize_t(available.get());
    if (count >= 0 && static_cast<size_t>(count) <= records) return true;
    PyErr_Format(PyExc_ValueError,
                 "controls_length %d passes the end of the array, which has %zu records from "
                 "the one given",
                 count, records);
    return false;
}

// Ctrl-C while a control script runs: the signal's Python handler runs
// (KeyboardInterrupt by default) and the script is stopped, so that the call
// returns with the exception rather than never.
int pythonInterruptPending() {
    return PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
}

class InterruptibleScripts {
public:
    InterruptibleScripts() { lentix_set_script_interrupt_check(pythonInterruptPending); }
    ~InterruptibleScripts() { lentix_set_script_interrupt_check(nullptr); }
    InterruptibleScripts(const InterruptibleScripts&) = delete;
    InterruptibleScripts& operator=(const InterruptibleScripts&) = delete;
};

// The lock stays held: the scripts' top-level code runs with it.
PyObject* registerCtrlsBody(PyObject* module, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    int count;
    uintptr_t address = 0;
    if (handle == nullptr || !asInt(a[2], &count) || !controlsAddress(module, a[1], &address) ||
        !checkControlsCount(module, a[1], address, count))
        return nullptr;
    Int32 result;
    {
        InterruptibleScripts interruptible;
        result = Lentix_registerCtrls(handle, reinterpret_cast<Control*>(address),
                                      static_cast<Uint32>(count));
    }
    keepControls(a[0], address != 0 ? a[1] : nullptr);
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(result);
}

// The lock stays held: the control's script and its register calls run with it.
PyObject* setCtrlBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    Ref encoded(PyObject_CallMethod(a[1], "encode", "s", "UTF-8"));
    if (!encoded) return nullptr;
    const char* name;
    if (PyByteArray_Check(encoded.get())) {
        name = PyByteArray_AS_STRING(encoded.get());
    } else if (PyBytes_Check(encoded.get())) {
        name = PyBytes_AS_STRING(encoded.get());
    } else {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found",
                     Py_TYPE(encoded.get())->tp_name);
        return nullptr;
    }
    Int64 val;
    if (!asInt64(a[2], &val)) return nullptr;
    Int32 result;
    {
        InterruptibleScripts interruptible;
        result = Lentix_setCtrl(handle, name, val);
    }
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(result);
}

/* ------------------------------------------------------------------------ */
/* The stream engine (module LentixEngine)                                   */
/* ------------------------------------------------------------------------ */

// The library's capture thread and its frames (lentix_stream.h), and the
// board's facts (lentix_board_facts.h), in a module of their own: LentixSDK
// keeps exactly the functions it has always had. LentixEngine lives in the
// same file (PyInit_LentixEngine), so both reach one library with one state.

// A frame whose last view went away before Py_Lentix_streamRelease is
// released then. A released ticket released again is refused by the library
// and changes nothing; a closed handle's capsule carries another name, and
// its camera is gone.
void releaseTicket(ByteStore* store) {
    PyObject* capsule = store->ticketHandle;
    if (capsule == nullptr) return;
    store->ticketHandle = nullptr;
    if (PyCapsule_IsValid(capsule, kCapsuleName)) {
        Lentix_streamRelease(PyCapsule_GetPointer(capsule, kCapsuleName), store->ticket);
    }
    Py_DECREF(capsule);
}

// The frame's samples by its format, as the lentix package's arrays have them
// (formats.frame_shape): raw and monochrome (rows, columns) of 1 or 2 bytes,
// the doubled formats twice the rows, RGB (rows, columns) of 16-bit words,
// YUV (rows, columns, 2) of bytes. The view stays plain bytes for the
// formats without a shape (JPEG, statistics) and for a frame whose bytes are
// not exactly its shape's.
void shapeFrame(const LentixCfg& cfg, ByteStore* store) {
    const Uint64 width = cfg.u32Width;
    Uint64 rows = cfg.u32Height;
    Uint64 item = cfg.u8PixelBytes == 2 ? 2 : 1;
    Uint64 pairs = 1;  // the last axis of YUV
    switch (lentix_cfg_format_mode(cfg)) {
        case FORMAT_MODE_RAW:
        case FORMAT_MODE_MON:
            break;
        case FORMAT_MODE_RAW_D:
        case FORMAT_MODE_MON_D:
            rows *= 2;
            break;
        case FORMAT_MODE_RGB:
            item = 2;
            break;
        case FORMAT_MODE_YUV:
            item = 1;
            pairs = 2;
            break;
        default:
            return;
    }
    if (width == 0 || rows == 0 || rows * width * pairs * item != Uint64(store->length)) return;
    const auto n = [](Uint64 v) { return static_cast<Py_ssize_t>(v); };
    store->ndim = pairs == 2 ? 3 : 2;
    store->itemsize = n(item);
    store->format = item == 2 ? "H" : "B";
    store->shape[0] = n(rows);
    store->shape[1] = n(width);
    store->shape[2] = n(pairs);
    store->strides[0] = n(width * pairs * item);
    store->strides[1] = n(pairs * item);
    store->strides[2] = n(item);
}

bool sameConfig(const LentixCfg& a, const LentixCfg& b) {
    for (const CfgField& field : kCfgOutput) {
        switch (field.type) {
            case FieldType::U8:
                if (loadField<Uint8>(a, field.offset) != loadField<Uint8>(b, field.offset))
                    return false;
                break;
            case FieldType::U16:
                if (loadField<Uint16>(a, field.offset) != loadField<Uint16>(b, field.offset))
                    return false;
                break;
            case FieldType::U32:
            case FieldType::Enum:
                if (loadField<Uint32>(a, field.offset) != loadField<Uint32>(b, field.offset))
                    return false;
                break;
        }
    }
    return true;
}

// The configuration of streamed frames: one read-only mapping for as long as
// the frames' records stay the same (a stream has one geometry; JPEG frames
// differ in their length), rather than a new dictionary per frame. A few
// are kept, one for each board streaming at once; the oldest goes first.
// Touched with the interpreter lock held only.
constexpr int kFrameConfigs = 4;

struct FrameConfigCache {
    LentixCfg cfg[kFrameConfigs];
    PyObject* mapping[kFrameConfigs] = {};
    int next = 0;
} g_frameConfigs;

PyObject* frameConfig(const LentixCfg& cfg) {
    FrameConfigCache& cache = g_frameConfigs;
    for (int i = 0; i < kFrameConfigs; ++i) {
        if (cache.mapping[i] != nullptr && sameConfig(cache.cfg[i], cfg))
            return Py_NewRef(cache.mapping[i]);
    }
    Ref dict(configDict(cfg));
    PyObject* mapping = dict ? PyDictProxy_New(dict.get()) : nullptr;
    if (mapping == nullptr) return nullptr;
    Py_XSETREF(cache.mapping[cache.next], Py_NewRef(mapping));
    cache.cfg[cache.next] = cfg;
    cache.next = (cache.next + 1) % kFrameConfigs;
    return mapping;
}

PyStructSequence_Field kStreamFrameFields[] = {
    {"data", "read-only memoryview over the frame's bytes in the store, shaped by the format"},
    {"config", "the frame record's configuration, a read-only mapping of the twelve keys"},
    {"raw_time", "u64Time of the frame record"},
    {"time_ns", "CLOCK_REALTIME, nanoseconds"},
    {"monotonic_ns", "the same instant on CLOCK_MONOTONIC, nanoseconds"},
    {"time_source", "LENTIX_TIME_HOST or LENTIX_TIME_BOARD"},
    {"counter", "the board's frame counter, None where the stream carries none"},
    {"lost", "frames lost just before this one, as the counter shows"},
    {"sequence", "frames committed to the store since the camera was opened"},
    {"ticket", "what Py_Lentix_streamRelease takes"},
    {nullptr, nullptr}};
constexpr int kStreamFrameFieldCount = 10;

PyStructSequence_Desc kStreamFrameDesc = {
    "LentixEngine.StreamFrame",
    "One frame handed out by Py_Lentix_streamNext. Its bytes stay valid and unchanged until\n"
    "Py_Lentix_streamRelease(handle, ticket), or until its last view is gone.",
    kStreamFrameFields, kStreamFrameFieldCount};

PyTypeObject g_streamFrameType;

bool readyStreamFrameType() {
    if (g_streamFrameType.tp_name != nullptr) return true;
    return PyStructSequence_InitType2(&g_streamFrameType, &kStreamFrameDesc) == 0;
}

// The record of one frame handed out; from the moment its view exists, the
// view's exporter owns the ticket.
PyObject* streamFrameObject(PyObject* capsule, LentixHandle handle, const LentixStreamFrame& f) {
    const LentixOutData& record = *f.pstFrame;
    ByteStore* store;
    if (record.pu8ImageData == nullptr) {
        store = storeOver(nullptr, 0, false);
    } else {
        frame_buffer_retain(record.pu8ImageData);
        const Uint64 length = std::min<Uint64>(
            frameLength(record.stImagePara, frame_buffer_size(record.pu8ImageData)),
            PY_SSIZE_T_MAX);
        store = storeOver(record.pu8ImageData, static_cast<Py_ssize_t>(length), true);
    }
    if (store == nullptr) {
        Lentix_streamRelease(handle, f.u64Ticket);
        return nullptr;
    }
    store->ticketHandle = Py_NewRef(capsule);
    store->ticket = f.u64Ticket;
    Ref exporter(reinterpret_cast<PyObject*>(store));
    shapeFrame(record.stImagePara, store);
    Ref frame(PyStructSequence_New(&g_streamFrameType));
    if (!frame) return nullptr;
    const LentixFrameTime& t = f.stTime;
    PyObject* items[kStreamFrameFieldCount] = {
        PyMemoryView_FromObject(exporter.get()),
        frameConfig(record.stImagePara),
        PyLong_FromUnsignedLongLong(record.u64Time),
        PyLong_FromLongLong(t.s64RealtimeNs),
        PyLong_FromLongLong(t.s64MonotonicNs),
        PyLong_FromUnsignedLong(t.u32Source),
        t.u32HasCounter ? PyLong_FromUnsignedLong(t.u32Counter) : Py_NewRef(Py_None),
        PyLong_FromUnsignedLong(t.u32Lost),
        PyLong_FromUnsignedLongLong(t.u64Sequence),
        PyLong_FromUnsignedLongLong(f.u64Ticket)};
    bool complete = true;
    for (int i = 0; i < kStreamFrameFieldCount; ++i) {
        PyStructSequence_SET_ITEM(frame.get(), i, items[i]);
        complete = complete && items[i] != nullptr;
    }
    return complete ? frame.release() : nullptr;
}

constexpr Int32 kWaitSliceMs = 150;

// A wait's time-out in seconds (an int or a float, 0 or more) as
// milliseconds, rounded up; None (or more than some thirty years): -1,
// without limit.
bool asTimeoutMs(PyObject* obj, Int64* out) {
    if (obj == nullptr || obj == Py_None) {
        *out = -1;
        return true;
    }
    const double seconds = PyFloat_AsDouble(obj);
    if (seconds == -1.0 && PyErr_Occurred()) return false;
    if (!(seconds >= 0)) {
        PyErr_SetString(PyExc_ValueError, "timeout: seconds, 0 or more, or None");
        return false;
    }
    const double milliseconds = std::ceil(seconds * 1000);
    *out = milliseconds < 1.0e12 ? static_cast<Int64>(milliseconds) : -1;
    return true;
}

// The next frame, waited for with the interpreter lock released, in slices
// between which the program's signal handlers run (Ctrl-C ends the wait with
// KeyboardInterrupt). A frame that is there already is taken at once.
PyObject* streamNextBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    Int64 timeoutMs;
    if (handle == nullptr || !asTimeoutMs(a[1], &timeoutMs)) return nullptr;
    LentixStreamFrame frame;
    Uint32 result = Lentix_streamWait(handle, 0, &frame);
    if (result == LENTIX_WAIT_TIMEOUT && timeoutMs != 0) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Int32 slice = kWaitSliceMs;
            if (timeoutMs > 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                slice = static_cast<Int32>(std::min<Int64>(slice, left));
            }
            Py_BEGIN_ALLOW_THREADS result = Lentix_streamWait(handle, slice, &frame);
            Py_END_ALLOW_THREADS if (result != LENTIX_WAIT_TIMEOUT) break;
            if (PyErr_CheckSignals() != 0) return nullptr;
            // A signal handler may have closed the camera meanwhile.
            if (!PyCapsule_IsValid(a[0], kCapsuleName)) {
                result = LENTIX_WAIT_INVALID;
                break;
            }
        }
    }
    PyObject* record =
        result == LENTIX_WAIT_FRAME ? streamFrameObject(a[0], handle, frame) : Py_NewRef(Py_None);
    return tupleOf({codeObject(result), record});
}

PyObject* streamStartBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    LentixStreamOptions options{};
    if (handle == nullptr || (a[1] != nullptr && !asUint32(a[1], &options.u32IdleMs)) ||
        (a[2] != nullptr && !asUint32(a[2], &options.u32Flags)))
        return nullptr;
    Uint32 code;
    Py_BEGIN_ALLOW_THREADS code = Lentix_streamStart(handle, &options);
    Py_END_ALLOW_THREADS return codeObject(code);
}

bool asUint64(PyObject* obj, Uint64* out) {
    Ref value(integerOf(obj));
    if (!value) return false;
    const unsigned long long v = PyLong_AsUnsignedLongLong(value.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    *out = v;
    return true;
}

// Giving a frame back is a short step of the library's: the lock stays held.
PyObject* streamReleaseBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    Uint64 ticket;
    if (handle == nullptr || !asUint64(a[1], &ticket)) return nullptr;
    return codeObject(Lentix_streamRelease(handle, ticket));
}

using SetFn = Uint32 (*)(LentixHandle, Uint32);

template <SetFn F>
PyObject* handleSetBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    Uint32 on;
    if (handle == nullptr || !asUint32(a[1], &on)) return nullptr;
    return codeObject(F(handle, on));
}

// A record of plain unsigned fields, as a dictionary by the fields' names.
struct FactField {
    const char* key;
    size_t offset;
};

template <typename Record, size_t N>
PyObject* recordDict(const Record& record, const FactField (&fields)[N], PyObject* dict) {
    for (const FactField& field : fields) {
        Uint32 value;
        std::memcpy(&value, reinterpret_cast<const char*>(&record) + field.offset, sizeof value);
        Ref key(PyUnicode_InternFromString(field.key));
        if (!key || !setItem(dict, key.get(), PyLong_FromUnsignedLong(value))) return nullptr;
    }
    return dict;
}

#define LENTIX_FACT(record, key, field) \
    { key, offsetof(record, field) }

const FactField kBoardFacts[] = {
    LENTIX_FACT(LentixBoardFacts, "firmware_version", u32FirmwareVersion),
    LENTIX_FACT(LentixBoardFacts, "has_cpld", u32HasCpld),
    LENTIX_FACT(LentixBoardFacts, "cpld_version", u32CpldVersion),
    LENTIX_FACT(LentixBoardFacts, "cpld_year", u32CpldYear),
    LENTIX_FACT(LentixBoardFacts, "cpld_month", u32CpldMonth),
    LENTIX_FACT(LentixBoardFacts, "cpld_day", u32CpldDay),
    LENTIX_FACT(LentixBoardFacts, "trigger_supported", u32TriggerSupported),
    LENTIX_FACT(LentixBoardFacts, "device_usb_type", u32DeviceUsbType),
    LENTIX_FACT(LentixBoardFacts, "link_usb_type", u32LinkUsbType),
    LENTIX_FACT(LentixBoardFacts, "link_speed", u32LinkSpeed),
    LENTIX_FACT(LentixBoardFacts, "vendor_id", u32VendorId),
    LENTIX_FACT(LentixBoardFacts, "product_id", u32ProductId),
    LENTIX_FACT(LentixBoardFacts, "max_packet_size", u32MaxPacketSize)};

// The stats' 32-bit fields; the 64-bit counts, the time and the errors follow.
const FactField kStreamStats32[] = {
    LENTIX_FACT(LentixStreamStats, "state", u32State),
    LENTIX_FACT(LentixStreamStats, "halt_code", u32HaltCode),
    LENTIX_FACT(LentixStreamStats, "last_wrong_length", u32LastWrongLength),
    LENTIX_FACT(LentixStreamStats, "expected_length", u32ExpectedLength),
    LENTIX_FACT(LentixStreamStats, "fit_width", u32FitWidth),
    LENTIX_FACT(LentixStreamStats, "fit_height", u32FitHeight),
    LENTIX_FACT(LentixStreamStats, "fit_pixel_bytes", u32FitPixelBytes),
    LENTIX_FACT(LentixStreamStats, "held", u32Held)};

#undef LENTIX_FACT

PyObject* getBoardFactsBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    LentixBoardFacts facts{};
    const Uint32 code = Lentix_getBoardFacts(handle, &facts);
    Ref dict(PyDict_New());
    if (!dict || !recordDict(facts, kBoardFacts, dict.get())) return nullptr;
    return tupleOf({codeObject(code), dict.release()});
}

PyObject* streamStatsBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    LentixStreamStats st{};
    const Uint32 code = Lentix_streamStats(handle, &st);
    Ref dict(PyDict_New());
    if (!dict || !recordDict(st, kStreamStats32, dict.get())) return nullptr;
    const struct {
        const char* key;
        Uint64 value;
    } counts[] = {{"frames", st.u64Frames},   {"bytes", st.u64Bytes},
                  {"lost", st.u64Lost},       {"overwritten", st.u64Overwritten},
                  {"skipped", st.u64Skipped}, {"wrong_lengths", st.u64WrongLengths}};
    for (const auto& count : counts) {
        Ref key(PyUnicode_InternFromString(count.key));
        if (!key || !setItem(dict.get(), key.get(), PyLong_FromUnsignedLongLong(count.value)))
            return nullptr;
    }
    Ref sinceKey(PyUnicode_InternFromString("since_frame_ns"));
    Ref errorsKey(PyUnicode_InternFromString("errors"));
    Ref errors(PyDict_New());
    if (!sinceKey || !errorsKey || !errors ||
        !setItem(dict.get(), sinceKey.get(), PyLong_FromLongLong(st.s64SinceFrameNs)))
        return nullptr;
    const Uint32 kinds = std::min<Uint32>(st.u32ErrorKinds, LENTIX_STREAM_ERROR_KINDS);
    for (Uint32 i = 0; i < kinds; ++i) {
        Ref code(PyLong_FromUnsignedLong(st.astErrors[i].u32Code));
        if (!code || !setItem(errors.get(), code.get(),
                              PyLong_FromUnsignedLongLong(st.astErrors[i].u64Count)))
            return nullptr;
    }
    if (PyDict_SetItem(dict.get(), errorsKey.get(), errors.get()) != 0) return nullptr;
    return tupleOf({codeObject(code), dict.release()});
}

PyObject* streamReasonBody(PyObject*, PyObject* const* a) {
    LentixHandle handle = handleOf(a[0]);
    if (handle == nullptr) return nullptr;
    char text[512];
    const Uint32 length = Lentix_streamReason(handle, text, sizeof text);
    if (length < sizeof text) return PyUnicode_DecodeUTF8(text, length, "replace");
    // A longer sentence than any the library writes today: asked again in full.
    ByteBuffer whole;
    if (!whole.allocate(size_t{length} + 1)) return nullptr;
    const Uint32 written = Lentix_streamReason(handle, reinterpret_cast<char*>(whole.data()),
                                               static_cast<Uint32>(whole.size()));
    return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(whole.data()),
                                std::min<Uint32>(written, length), "replace");
}

/* ------------------------------------------------------------------------ */
/* The function table                                                        */
/* ------------------------------------------------------------------------ */

#define LENTIX_SIGNATURE(var, fname, line, count, required, ...) \
    constexpr Signature var {                                    \
#fname, "LentixSDK." #fname, line, count, required, {    \
            __VA_ARGS__                                          \
        }                                                        \
    }

LENTIX_SIGNATURE(kAutoopen, Py_Lentix_autoopen, 1, 1, 1, kCfg);
LENTIX_SIGNATURE(kClose, Py_Lentix_close, 2, 1, 1, kHandle);
LENTIX_SIGNATURE(kScan, Py_Lentix_scan, 3, 0, 0, kHandle);
LENTIX_SIGNATURE(kOpen, Py_Lentix_open, 4, 2, 2, kCfg, kUsbIdx);
LENTIX_SIGNATURE(kSetCamCfg, Py_Lentix_setCamCfg, 5, 2, 2, kHandle, kCfg);
LENTIX_SIGNATURE(kBeginCapture, Py_Lentix_beginCaptureImage, 6, 1, 1, kHandle);
LENTIX_SIGNATURE(kEndCapture, Py_Lentix_endCaptureImage, 7, 1, 1, kHandle);
LENTIX_SIGNATURE(kCapture, Py_Lentix_captureImage, 8, 1, 1, kHandle);
LENTIX_SIGNATURE(kReadImage, Py_Lentix_readImage, 9, 1, 1, kHandle);
LENTIX_SIGNATURE(kDel, Py_Lentix_del, 10, 1, 1, kHandle);
LENTIX_SIGNATURE(kFlush, Py_Lentix_flush, 11, 1, 1, kHandle);
LENTIX_SIGNATURE(kAvailable, Py_Lentix_availableImage, 12, 1, 1, kHandle);
LENTIX_SIGNATURE(kWriteSensorReg, Py_Lentix_writeSensorReg, 13, 3, 3, kHandle, kRegAddr, kVal);
LENTIX_SIGNATURE(kGetSensorCfg, Py_Lentix_getSensorCfg, 14, 1, 1, kHandle);
LENTIX_SIGNATURE(kReadSensorReg, Py_Lentix_readSensorReg, 15, 2, 2, kHandle, kRegAddr);
LENTIX_SIGNATURE(kWriteReg_8_8, Py_Lentix_writeReg_8_8, 16, 4, 4, kHandle, kShipAddr, kRegAddr,
                 kVal);
LENTIX_SIGNATURE(kReadReg_8_8, Py_Lentix_readReg_8_8, 17, 3, 3, kHandle, kShipAddr, kRegAddr);
LENTIX_SIGNATURE(kWriteReg_8_16, Py_Lentix_writeReg_8_16, 18, 4, 4, kHandle, kShipAddr, kRegAddr,
                 kVal);
LENTIX_SIGNATURE(kReadReg_8_16, Py_Lentix_readReg_8_16, 19, 3, 3, kHandle, kShipAddr, kRegAddr);
LENTIX_SIGNATURE(kWriteReg_16_8, Py_Lentix_writeReg_16_8, 20, 4, 4, kHandle, kShipAddr, kRegAddr,
                 kVal);
LENTIX_SIGNATURE(kReadReg_16_8, Py_Lentix_readReg_16_8, 21, 3, 3, kHandle, kShipAddr, kRegAddr);
LENTIX_SIGNATURE(kWriteReg_16_16, Py_Lentix_writeReg_16_16, 22, 4, 4, kHandle, kShipAddr, kRegAddr,
                 kVal);
LENTIX_SIGNATURE(kReadReg_16_16, Py_Lentix_readReg_16_16, 23, 3, 3, kHandle, kShipAddr, kRegAddr);
LENTIX_SIGNATURE(kWriteReg_16_32, Py_Lentix_writeReg_16_32, 24, 4, 4, kHandle, kShipAddr, kRegAddr,
                 kVal);
LENTIX_SIGNATURE(kReadReg_16_32, Py_Lentix_readReg_16_32, 25, 3, 3, kHandle, kShipAddr, kRegAddr);
LENTIX_SIGNATURE(kEnableForceRead, Py_Lentix_enableForceRead, 26, 1, 1, kHandle);
LENTIX_SIGNATURE(kDisableForceRead, Py_Lentix_disableForceRead, 27, 1, 1, kHandle);
LENTIX_SIGNATURE(kSetboardConfig, Py_Lentix_setboardConfig, 28, 6, 6, kHandle, kCommand, kValue,
                 kIndex, kBuffsize, kDatas);
LENTIX_SIGNATURE(kGetboardConfig, Py_Lentix_getboardConfig, 29, 5, 5, kHandle, kCommand, kValue,
                 kIndex, kBuffsize);
LENTIX_SIGNATURE(kReadUserData, Py_Lentix_readUserData, 30, 3, 3, kHandle, kU16Addr, kU8Len);
LENTIX_SIGNATURE(kWriteUserData, Py_Lentix_writeUserData, 31, 4, 4, kHandle, kAddress, kLength,
                 kDatas);
LENTIX_SIGNATURE(kSoftTrigger, Py_Lentix_softTrigger, 32, 1, 1, kHandle);
LENTIX_SIGNATURE(kGetSingleFrame, Py_Lentix_getSingleFrame, 33, 2, 1, kHandle, kTimeOut);
LENTIX_SIGNATURE(kSetMode, Py_Lentix_setMode, 34, 2, 2, kHandle, kMode);
LENTIX_SIGNATURE(kIsFrameReady, Py_Lentix_isFrameReady, 35, 1, 1, kHandle);
LENTIX_SIGNATURE(kRegisterCtrls, Py_Lentix_registerCtrls, 36, 3, 3, kHandle, kControls,
                 kControlsLength);
LENTIX_SIGNATURE(kSetCtrl, Py_Lentix_setCtrl, 37, 3, 3, kHandle, kFuncName, kVal);

#undef LENTIX_SIGNATURE

#define LENTIX_DOC(call, ret) "\n    " call "\n    " ret "\n    "
#define LENTIX_METHOD(sig, body, doc)                                                          \
    PyMethodDef {                                                                              \
        sig.name,                                                                              \
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry<sig, body>)), \
            METH_VARARGS | METH_KEYWORDS, doc                                                  \
    }

PyMethodDef kMethods[] = {
    LENTIX_METHOD(kAutoopen, autoopenBody,
                  LENTIX_DOC("Py_Lentix_autoopen(cfg)", "return error_code,handle,cfg ")),
    LENTIX_METHOD(kClose, closeBody, LENTIX_DOC("Py_Lentix_close(handle)", "return error_code")),
    LENTIX_METHOD(kScan, scanBody,
                  LENTIX_DOC("Py_Lentix_scan()", "return count,(index,...),(serials,...)")),
    LENTIX_METHOD(kOpen, openBody,
                  LENTIX_DOC("Py_Lentix_open(cfg,usbIdx)", "return error_code,handle,cfg")),
    LENTIX_METHOD(kSetCamCfg, setCamCfgBody,
                  LENTIX_DOC("Py_Lentix_setCamCfg(handle, cfg)", "return error_code")),
    LENTIX_METHOD(kBeginCapture, (handleCallBody<Lentix_beginCaptureImage, true>),
                  LENTIX_DOC("Py_Lentix_beginCaptureImage(handle)", "return error_code")),
    LENTIX_METHOD(kEndCapture, (handleCallBody<Lentix_endCaptureImage, false>),
                  LENTIX_DOC("Py_Lentix_endCaptureImage(handle)", "return error_code")),
    LENTIX_METHOD(kCapture, (handleCallBody<Lentix_captureImage, true>),
                  LENTIX_DOC("Py_Lentix_captureImage(handle)", "return error_code")),
    LENTIX_METHOD(kReadImage, readImageBody,
                  LENTIX_DOC("Py_Lentix_readImage(handle)", "return error_code,data,cfg")),
    LENTIX_METHOD(kDel, (handleCallBody<Lentix_del, true>),
                  LENTIX_DOC("Py_Lentix_del(handle)", "return error_code")),
    LENTIX_METHOD(kFlush, (handleCallBody<Lentix_flush, false>),
                  LENTIX_DOC("Py_Lentix_flush(handle)", "return error_code")),
    LENTIX_METHOD(kAvailable, (handleCallBody<Lentix_availableImage, true>),
                  LENTIX_DOC("Py_Lentix_availableImage(handle)", "return error_code")),
    LENTIX_METHOD(kWriteSensorReg, writeSensorRegBody,
                  LENTIX_DOC("Py_Lentix_writeSensorReg(handle,regAddr,val)", "return error_code")),
    LENTIX_METHOD(kGetSensorCfg, getSensorCfgBody,
                  LENTIX_DOC("Py_Lentix_getSensorCfg(handle)", "return error_code,cfg")),
    LENTIX_METHOD(
        kReadSensorReg, readSensorRegBody,
        LENTIX_DOC("Py_Lentix_readSensorReg(handle,regAddr)", "return error_code,regValue")),
    LENTIX_METHOD(
        kWriteReg_8_8, (writeRegBody<Lentix_writeReg_8_8, false>),
        LENTIX_DOC("Py_Lentix_writeReg_8_8(handle,shipAddr,regAddr,val)", "return error_code")),
    LENTIX_METHOD(
        kReadReg_8_8, readRegBody<Lentix_readReg_8_8>,
        LENTIX_DOC("Py_Lentix_readReg_8_8(handle,shipAddr,regAddr)", "return error_code,regValue")),
    LENTIX_METHOD(
        kWriteReg_8_16, (writeRegBody<Lentix_writeReg_8_16, false>),
        LENTIX_DOC("Py_Lentix_writeReg_8_16(handle,shipAddr,regAddr,val)", "return error_code")),
    LENTIX_METHOD(kReadReg_8_16, readRegBody<Lentix_readReg_8_16>,
                  LENTIX_DOC("Py_Lentix_readReg_8_16(handle,shipAddr,regAddr)",
                             "return error_code,regValue")),
    LENTIX_METHOD(
        kWriteReg_16_8, (writeRegBody<Lentix_writeReg_16_8, false>),
        LENTIX_DOC("Py_Lentix_writeReg_16_8(handle,shipAddr,regAddr,val)", "return error_code")),
    LENTIX_METHOD(kReadReg_16_8, readRegBody<Lentix_readReg_16_8>,
                  LENTIX_DOC("Py_Lentix_readReg_16_8(handle,shipAddr,regAddr)",
                             "return error_code,regValue")),
    LENTIX_METHOD(
        kWriteReg_16_16, (writeRegBody<Lentix_writeReg_16_16, false>),
        LENTIX_DOC("Py_Lentix_writeReg_16_16(handle,shipAddr,regAddr,val)", "return error_code")),
    LENTIX_METHOD(kReadReg_16_16, readRegBody<Lentix_readReg_16_16>,
                  LENTIX_DOC("Py_Lentix_readReg_16_16(handle,shipAddr,regAddr)",
                             "return error_code,regValue")),
    LENTIX_METHOD(
        kWriteReg_16_32, (writeRegBody<Lentix_writeReg_16_32, true>),
        LENTIX_DOC("Py_Lentix_writeReg_16_32(handle,shipAddr,regAddr,val)", "return error_code")),
    LENTIX_METHOD(kReadReg_16_32, readRegBody<Lentix_readReg_16_32>,
                  LENTIX_DOC("Py_Lentix_readReg_16_32(handle,shipAddr,regAddr)",
                             "return error_code,regValue")),
    LENTIX_METHOD(kEnableForceRead, switchBody<Lentix_enableForceRead>,
                  "\n    Py_Lentix_enableForceRead(handle)\n    "),
    LENTIX_METHOD(kDisableForceRead, switchBody<Lentix_disableForceRead>,
                  "\n    Py_Lentix_disableForceRead(handle)\n    "),
    LENTIX_METHOD(kSetboardConfig, setboardConfigBody,
                  LENTIX_DOC("Py_Lentix_setboardConfig(handle,command,value,index,buffsize,datas)",
                             "return error_code")),
    LENTIX_METHOD(kGetboardConfig, getboardConfigBody,
                  LENTIX_DOC("Py_Lentix_getboardConfig(handle,command,value,index,buffsize)",
                             "return error_code,datas")),
    LENTIX_METHOD(
        kReadUserData, readUserDataBody,
        LENTIX_DOC("Py_Lentix_readUserData(handle,u16Addr,u8Len)", "return error_code,datas")),
    LENTIX_METHOD(
        kWriteUserData, writeUserDataBody,
        LENTIX_DOC("Py_Lentix_writeUserData(handle,address,length,datas)", "return error_code")),
    LENTIX_METHOD(kSoftTrigger, (handleCallBody<Lentix_softTrigger, false>),
                  LENTIX_DOC("Py_Lentix_softTrigger(handle)", "return error_code")),
    LENTIX_METHOD(kGetSingleFrame, getSingleFrameBody,
                  LENTIX_DOC("Py_Lentix_getSingleFrame(handle,time_out = 1500)",
                             "return error_code,data,cfg")),
    LENTIX_METHOD(kSetMode, setModeBody,
                  LENTIX_DOC("Py_Lentix_setMode(handle,mode)", "return error_code")),
    LENTIX_METHOD(kIsFrameReady, (handleCallBody<Lentix_isFrameReady, true>),
                  LENTIX_DOC("Py_Lentix_isFrameReady(handle)", "return error_code")),
    LENTIX_METHOD(kRegisterCtrls, registerCtrlsBody, nullptr),
    LENTIX_METHOD(kSetCtrl, setCtrlBody, nullptr),
    {nullptr, nullptr, 0, nullptr}};


static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 37 + 1, "37 functions");

/* ------------------------------------------------------------------------ */
/* Constants and loading                                                     */
/* ------------------------------------------------------------------------ */

struct Constant {
    const char* name;
    long value;
};

// In namespace order.
const Constant kConstants[] = {
    {"RAW_RG", 0},
    {"RAW_GR", 1},
    {"RAW_GB", 2},
    {"RAW_BG", 3},
    {"I2C_MODE_8_8", I2C_MODE_8_8},
    {"I2C_MODE_8_16", I2C_MODE_8_16},
    {"I2C_MODE_16_8", I2C_MODE_16_8},
    {"I2C_MODE_16_16", I2C_MODE_16_16},
    {"I2C_MODE_16_32", I2C_MODE_16_32},
    {"FORMAT_MODE_RAW", FORMAT_MODE_RAW},
    {"FORMAT_MODE_RGB", FORMAT_MODE_RGB},
    {"FORMAT_MODE_YUV", FORMAT_MODE_YUV},
    {"FORMAT_MODE_JPG", FORMAT_MODE_JPG},
    {"FORMAT_MODE_MON", FORMAT_MODE_MON},
    {"FORMAT_MODE_RAW_D", FORMAT_MODE_RAW_D},
    {"FORMAT_MODE_MON_D", FORMAT_MODE_MON_D},
    {"USB_1", LENTIX_USB_TYPE_1},
    {"USB_2", LENTIX_USB_TYPE_2},
    {"USB_3", LENTIX_USB_TYPE_3},
    {"USB_3_2", LENTIX_USB_TYPE_3_2},
    {"EXTERNAL_TRIGGER_MODE", 1},
    {"CONTINUOUS_MODE", 2},
    {"USB_CAMERA_NO_ERROR", USB_CAMERA_NO_ERROR},
    {"USB_CAMERA_USB_CREATE_ERROR", USB_CAMERA_USB_CREATE_ERROR},
    {"USB_CAMERA_USB_SET_CONTEXT_ERROR", USB_CAMERA_USB_SET_CONTEXT_ERROR},
    {"USB_CAMERA_VR_COMMAND_ERROR", USB_CAMERA_VR_COMMAND_ERROR},
    {"USB_CAMERA_USB_VERSION_ERROR", USB_CAMERA_USB_VERSION_ERROR},
    {"USB_CAMERA_BUFFER_ERROR", USB_CAMERA_BUFFER_ERROR},
    {"USB_CAMERA_NOT_FOUND_DEVICE_ERROR", USB_CAMERA_NOT_FOUND_DEVICE_ERROR},
    {"USB_CAMERA_I2C_BIT_ERROR", USB_CAMERA_I2C_BIT_ERROR},
    {"USB_CAMERA_I2C_NACK_ERROR", USB_CAMERA_I2C_NACK_ERROR},
    {"USB_CAMERA_I2C_TIMEOUT", USB_CAMERA_I2C_TIMEOUT},
    {"USB_CAMERA_USB_TASK_ERROR", USB_CAMERA_USB_TASK_ERROR},
    {"USB_CAMERA_DATA_OVERFLOW_ERROR", USB_CAMERA_DATA_OVERFLOW_ERROR},
    {"USB_CAMERA_DATA_LACK_ERROR", USB_CAMERA_DATA_LACK_ERROR},
    {"USB_CAMERA_FIFO_FULL_ERROR", USB_CAMERA_FIFO_FULL_ERROR},
    {"USB_CAMERA_DATA_LEN_ERROR", USB_CAMERA_DATA_LEN_ERROR},
    {"USB_CAMERA_FRAME_INDEX_ERROR", USB_CAMERA_FRAME_INDEX_ERROR},
    {"USB_CAMERA_USB_TIMEOUT_ERROR", USB_CAMERA_USB_TIMEOUT_ERROR},
    {"USB_CAMERA_READ_EMPTY_ERROR", USB_CAMERA_READ_EMPTY_ERROR},
    {"USB_CAMERA_DEL_EMPTY_ERROR", USB_CAMERA_DEL_EMPTY_ERROR},
    {"USB_CAMERA_SIZE_EXCEED_ERROR", USB_CAMERA_SIZE_EXCEED_ERROR},
    {"USB_USERDATA_ADDR_ERROR", USB_USERDATA_ADDR_ERROR},
    {"USB_USERDATA_LEN_ERROR", USB_USERDATA_LEN_ERROR},
    {"USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR},
};

bool internNames() {
    for (int i = 0; i < kParamCount; ++i) {
        if (g_paramNames[i] == nullptr) g_paramNames[i] = PyUnicode_InternFromString(kParamText[i]);
        if (g_paramNames[i] == nullptr) return false;
    }
    for (int i = 0; i < kCfgFields; ++i) {
        if (g_cfgKeys[i] == nullptr) g_cfgKeys[i] = PyUnicode_InternFromString(kCfgInput[i].key);
        if (g_cfgKeys[i] == nullptr) return false;
    }
    return readyByteStoreType();
}

// The namespace after the standard attributes (those of the module object
// and the ones the import system sets from the module's import record, __file__ among
// them): ctypes, the constants, then the functions, in that order. The module
// is initialised in two phases so that the import system's attributes are in
// place before this runs.
int execModule(PyObject* module) {
    Ref ctypes(PyImport_ImportModule("ctypes"));
    if (!ctypes || PyModule_AddObjectRef(module, "ctypes", ctypes.get()) != 0) return -1;
    for (const Constant& constant : kConstants) {
        if (PyModule_AddIntConstant(module, constant.name, constant.value) != 0) return -1;
    }
    return PyModule_AddFunctions(module, kMethods);
}

PyModuleDef_Slot kModuleSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(execModule)},
                                   {0, nullptr}};

// A state of size 0 still marks the module as set up, so that a reload leaves
// its namespace as it is.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       kModuleName,
                       "\nLentix Python SDK.\n",
                       0,
                       nullptr,
                       kModuleSlots,
                       nullptr,
                       nullptr,
                       nullptr};

/* ------------------------------------------------------------------------ */
/* The module LentixEngine                                                   */
/* ------------------------------------------------------------------------ */

#define LENTIX_ENGINE_SIGNATURE(var, fname, line, count, required, ...) \
    constexpr Signature var {                                           \
#fname, "LentixEngine." #fname, line, count, required, {        \
            __VA_ARGS__                                                 \
        }                                                               \
    }

LENTIX_ENGINE_SIGNATURE(kStreamStart, Py_Lentix_streamStart, 1, 3, 1, kHandle, kIdleMs, kFlags);
LENTIX_ENGINE_SIGNATURE(kStreamNext, Py_Lentix_streamNext, 2, 2, 1, kHandle, kTimeout);
LENTIX_ENGINE_SIGNATURE(kStreamRelease, Py_Lentix_streamRelease, 3, 2, 2, kHandle, kTicket);
LENTIX_ENGINE_SIGNATURE(kStreamInterrupt, Py_Lentix_streamInterrupt, 4, 2, 2, kHandle, kOn);
LENTIX_ENGINE_SIGNATURE(kStreamStop, Py_Lentix_streamStop, 5, 1, 1, kHandle);
LENTIX_ENGINE_SIGNATURE(kStreamStats, Py_Lentix_streamStats, 6, 1, 1, kHandle);
LENTIX_ENGINE_SIGNATURE(kStreamReason, Py_Lentix_streamReason, 7, 1, 1, kHandle);
LENTIX_ENGINE_SIGNATURE(kSetLengthReports, Py_Lentix_setLengthReports, 8, 2, 2, kHandle, kOn);
LENTIX_ENGINE_SIGNATURE(kGetBoardFacts, Py_Lentix_getBoardFacts, 9, 1, 1, kHandle);

#undef LENTIX_ENGINE_SIGNATURE

PyMethodDef kEngineMethods[] = {
    LENTIX_METHOD(
        kStreamStart, streamStartBody,
        LENTIX_DOC("Py_Lentix_streamStart(handle,idle_ms = 0,flags = 0)", "return error_code")),
    LENTIX_METHOD(
        kStreamNext, streamNextBody,
        LENTIX_DOC("Py_Lentix_streamNext(handle,timeout = None)", "return wait_result,frame")),
    LENTIX_METHOD(kStreamRelease, streamReleaseBody,
                  LENTIX_DOC("Py_Lentix_streamRelease(handle,ticket)", "return error_code")),
    LENTIX_METHOD(kStreamInterrupt, handleSetBody<Lentix_streamInterrupt>,
                  LENTIX_DOC("Py_Lentix_streamInterrupt(handle,on)", "return error_code")),
    LENTIX_METHOD(kStreamStop, (handleCallBody<Lentix_streamStop, true>),
                  LENTIX_DOC("Py_Lentix_streamStop(handle)", "return error_code")),
    LENTIX_METHOD(kStreamStats, streamStatsBody,
                  LENTIX_DOC("Py_Lentix_streamStats(handle)", "return error_code,stats")),
    LENTIX_METHOD(kStreamReason, streamReasonBody,
                  LENTIX_DOC("Py_Lentix_streamReason(handle)", "return reason")),
    LENTIX_METHOD(kSetLengthReports, handleSetBody<Lentix_setLengthReports>,
                  LENTIX_DOC("Py_Lentix_setLengthReports(handle,on)", "return error_code")),
    LENTIX_METHOD(kGetBoardFacts, getBoardFactsBody,
                  LENTIX_DOC("Py_Lentix_getBoardFacts(handle)", "return error_code,facts")),
    {nullptr, nullptr, 0, nullptr}};

#undef LENTIX_METHOD
#undef LENTIX_DOC

struct EngineConstant {
    const char* name;
    unsigned long long value;
};

const EngineConstant kEngineConstants[] = {
    {"LENTIX_STREAM_IDLE", LENTIX_STREAM_IDLE},
    {"LENTIX_STREAM_RUNNING", LENTIX_STREAM_RUNNING},
    {"LENTIX_STREAM_STOPPED", LENTIX_STREAM_STOPPED},
    {"LENTIX_STREAM_UNPLUGGED", LENTIX_STREAM_UNPLUGGED},
    {"LENTIX_STREAM_USB_MEMORY", LENTIX_STREAM_USB_MEMORY},
    {"LENTIX_STREAM_FAILED", LENTIX_STREAM_FAILED},
    {"LENTIX_STREAM_WRONG_LENGTH", LENTIX_STREAM_WRONG_LENGTH},
    {"LENTIX_STREAM_NOT_STARTED", LENTIX_STREAM_NOT_STARTED},
    {"LENTIX_WAIT_FRAME", LENTIX_WAIT_FRAME},
    {"LENTIX_WAIT_TIMEOUT", LENTIX_WAIT_TIMEOUT},
    {"LENTIX_WAIT_INTERRUPTED", LENTIX_WAIT_INTERRUPTED},
    {"LENTIX_WAIT_ENDED", LENTIX_WAIT_ENDED},
    {"LENTIX_WAIT_INVALID", LENTIX_WAIT_INVALID},
    {"LENTIX_STREAM_DEFAULT_IDLE_MS", LENTIX_STREAM_DEFAULT_IDLE_MS},
    {"LENTIX_STREAM_NO_IDLE", LENTIX_STREAM_NO_IDLE},
    {"LENTIX_STREAM_STATISTICS_FRAMES", LENTIX_STREAM_STATISTICS_FRAMES},
    {"LENTIX_TIME_NONE", LENTIX_TIME_NONE},
    {"LENTIX_TIME_HOST", LENTIX_TIME_HOST},
    {"LENTIX_TIME_BOARD", LENTIX_TIME_BOARD},
    {"FORMAT_MODE_STATS", FORMAT_MODE_STATS},
};

// The constants, the type StreamFrame, then the functions.
int execEngineModule(PyObject* module) {
    for (const EngineConstant& constant : kEngineConstants) {
        Ref value(PyLong_FromUnsignedLongLong(constant.value));
        if (!value || PyModule_AddObjectRef(module, constant.name, value.get()) != 0) return -1;
    }
    if (PyModule_AddObjectRef(module, "StreamFrame",
                              reinterpret_cast<PyObject*>(&g_streamFrameType)) != 0)
        return -1;
    return PyModule_AddFunctions(module, kEngineMethods);
}

PyModuleDef_Slot kEngineSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(execEngineModule)},
                                   {0, nullptr}};

PyModuleDef kEngineModule = {
    PyModuleDef_HEAD_INIT,
    "LentixEngine",
    "\nThe library's stream engine and board facts (lentix_stream.h, lentix_board_facts.h),\n"
    "beside LentixSDK in the same file. The package lentix loads it (lentix._engine).\n",
    0,
    nullptr,
    kEngineSlots,
    nullptr,
    nullptr,
    nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_LentixSDK(void) {
    if (!internNames()) return nullptr;
    return PyModuleDef_Init(&kModule);
}

// The stream engine's module: loaded from this same file under its own name
// (importlib's ExtensionFileLoader("LentixEngine", LentixSDK.__file__)).
PyMODINIT_FUNC PyInit_LentixEngine(void) {
    if (!internNames() || !readyStreamFrameType()) return nullptr;
    return PyModuleDef_Init(&kEngineModule);
}
