// The control-script bridge against a mock board: what scripts see of
// readReg, writeReg, SendVR and GetVR, clamping, messages and the Lua stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "lentix_controller/src/lentix_controller.h"
#include "lentix_controller/src/lentix_controller_state.h"

namespace {

// One callback as the mock saw it. Register calls fill reg, and val for a write; requests fill
// command, value, index, length and data. Fields that a kind does not use stay zero.
struct BoardCall {
    std::string kind;  // "read", "write", "send", "get"
    uint32_t reg = 0;
    uint32_t val = 0;
    uint8_t command = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;  // the request's data stage as the callback saw it
};

// Stands in for a camera: registers in a map, a fixed status for every call
// and the bytes that a board-to-host request delivers.
struct MockBoard {
    std::map<uint32_t, uint32_t> registers;
    // Returned by every callback. A nonzero status does not stop the mock from storing a write or
    // delivering a reply.
    int status = 0;
    std::vector<uint8_t> reply;
    std::vector<BoardCall> calls;
};

// What the bridge guarantees the data buffer holds, table entries aside.
size_t dataStage(uint32_t length) {
    // Examples: length 4 gives 16, 300 gives 300 and 70000 gives 65535. The mock callbacks read or
    // write this many bytes, so a smaller buffer from the bridge would be overrun.
    return std::max<size_t>(16, std::min<uint32_t>(length, 65535));
}

// The user data is the pointer given to set_ctrl, so a test that expects callbacks must pass a
// MockBoard there.
MockBoard* boardOf(void* userdata) {
    return static_cast<MockBoard*>(userdata);
}

// A register that no test has set reads as zero, because the map lookup creates the entry.
int mockReadReg(uint32_t reg, uint32_t* val, void* userdata) {
    MockBoard* board = boardOf(userdata);
    BoardCall call;
    call.kind = "read";
    call.reg = reg;
    board->calls.push_back(call);
    *val = board->registers[reg];
    return board->status;
}

int mockWriteReg(uint32_t reg, uint32_t val, void* userdata) {
    MockBoard* board = boardOf(userdata);
    BoardCall call;
    call.kind = "write";
    call.reg = reg;
    call.val = val;
    board->calls.push_back(call);
    board->registers[reg] = val;
    return board->status;
}

void recordRequest(const char* kind, uint8_t command, uint16_t value, uint16_t index,
                   uint32_t length, const uint8_t* buf, MockBoard* board) {
    BoardCall call;
    call.kind = kind;
    call.command = command;
    call.value = value;
    call.index = index;
    call.length = length;
    // Copies the full guaranteed data stage, not just the requested length, so the bridge's buffer
    // is read up to its promised end even for a request of length 0.
    call.data.assign(buf, buf + dataStage(length));
    board->calls.push_back(call);
}

int mockSendVR(uint8_t command, uint16_t value, uint16_t index, uint32_t length, uint8_t* buf,
               void* userdata) {
    recordRequest("send", command, value, index, length, buf, boardOf(userdata));
    return boardOf(userdata)->status;
}

int mockGetVR(uint8_t command, uint16_t value, uint16_t index, uint32_t length, uint8_t* buf,
              void* userdata) {
    MockBoard* board = boardOf(userdata);
    // Recorded before the reply is copied in, so the log keeps the bytes that came from the
    // script's table and not the board's answer.
    recordRequest("get", command, value, index, length, buf, board);
    // A reply longer than the data stage is cut. A shorter one leaves the rest of the buffer as
    // the script filled it, which is why table entries past the reply keep their values.
    size_t n = std::min(board->reply.size(), dataStage(length));
    std::copy_n(board->reply.begin(), n, buf);
    return board->status;
}

// The print callback receives no user data, so messages from every controller land in this one
// list. The fixture empties it before each test.
std::vector<std::string>& printed() {
    static std::vector<std::string> messages;
    return messages;
}

void collectMessage(const char* msg) {
    printed().push_back(msg);
}

// The record starts zeroed, so a func shorter than the field ends in NUL. Only the code pointer is
// stored: the text must outlive the record's use by the bridge, which is what keep() provides for
// text built at run time.
Control makeControl(const char* func, int64_t min, int64_t max, const char* code) {
    Control control{};
    control.min = min;
    control.max = max;
    // A func of full length keeps no terminating NUL inside the record.
    std::memcpy(control.func, func, std::min(std::strlen(func), sizeof control.func));
    control.code = code;
    return control;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        printed().clear();
        // GetVR comes before SendVR in this parameter list. Both callbacks have the same
        // signature, so swapping them would compile and show only as wrong kinds in the call log.
        ASSERT_EQ(0, init_controller(&handle, mockReadReg, mockWriteReg, mockGetVR, mockSendVR,
                                     collectMessage));
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override { deinit_controller(handle); }

    // Opens the controller's own state, so that tests can read the scripts' globals and measure
    // the stack without going through the bridge.
    lua_State* lua() const { return static_cast<controller_state*>(handle)->lua_state; }

    // The bridge keeps the array and its texts; the fixture keeps them alive.
    const char* keep(const std::string& text) { return texts.emplace_back(text).c_str(); }

    // The records move into a list node first and the bridge gets the address of that stored copy,
    // since it reads the ranges again at each set.
    int registerControls(std::vector<Control> records) {
        std::vector<Control>& array = arrays.emplace_back(std::move(records));
        return register_ctrls(handle, array.data(), static_cast<uint32_t>(array.size()));
    }

    // One record with no range of its own: a set passes values unchanged.
    int registerScript(const std::string& code) {
        // The func is empty and so matches none of the names that the tests set; the range of 0 to
        // 0 therefore clamps nothing.
        return registerControls({makeControl("", 0, 0, keep(code))});
    }

    int set(const char* func, int64_t val) { return set_ctrl(handle, func, val, &board); }

    // Defines probe() from the body and runs it once.
    void runProbe(const std::string& body) {
        // The body is compiled as a new global probe() that replaces the one before it. A failed
        // ASSERT here leaves only this helper, so the calling test carries on with its own checks.
        ASSERT_EQ(0, registerScript("function probe() " + body + " end"));
        ASSERT_EQ(0, set("probe", 0)) << (printed().empty() ? "" : printed().back());
    }

    // A global number that the bridge handed to the script: always a float.
    double floatGlobal(const char* name) {
        // Reading a global pushes it, and the pop below brings the stack back to its level. The
        // checks are EXPECTs so that the pop is reached even when the type is wrong.
        lua_getglobal(lua(), name);
        EXPECT_EQ(LUA_TNUMBER, lua_type(lua(), -1)) << name;
        EXPECT_FALSE(lua_isinteger(lua(), -1)) << name << " is not a float";
        double v = lua_tonumber(lua(), -1);
        lua_pop(lua(), 1);
        return v;
    }

    // The entries of a table that GetVR wrote back: floats as well.
    std::vector<double> numbersOf(const char* table) {
        std::vector<double> values;
        lua_getglobal(lua(), table);
        // Each entry is popped before the next turn, so the table is on top again whenever its
        // length is asked. Raw access keeps a metatable set by the script out of the reading.
        for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(lua(), -1)); i++) {
            lua_rawgeti(lua(), -1, i);
            EXPECT_EQ(LUA_TNUMBER, lua_type(lua(), -1)) << table << "[" << i << "]";
            EXPECT_FALSE(lua_isinteger(lua(), -1)) << table << "[" << i << "] is not a float";
            values.push_back(lua_tonumber(lua(), -1));
            lua_pop(lua(), 1);
        }
        lua_pop(lua(), 1);
        return values;
    }

    CONTROLLER_HANDLE handle = nullptr;
    MockBoard board;
    // A list does not move its elements when it grows, so pointers already handed to the bridge
    // stay valid; a short string in a growing vector would move together with its characters. The
    // members are destroyed after TearDown has released the controller.
    std::list<std::string> texts;
    std::list<std::vector<Control>> arrays;
};

// ---- Arguments ------------------------------------------------------------

struct ConversionCase {
    // Lua source text pasted into the probe, so a string case carries its own quotes.
    const char* expression;
    uint32_t expected;
};

// Numbers and numeric strings are cut towards zero and held within 0 to 4294967295; whatever is
// not a number counts as 0. So 3.99 gives 3, -3 gives 0 and 4294967296 gives 4294967295.
TEST_F(Bridge, EveryNumericArgumentIsConvertedAlike) {
    const ConversionCase cases[] = {
        {"16", 16},
        {"\"0x10\"", 16},
        {"\" 12 \"", 12},
        {"\"1e3\"", 1000},
        {"\"0x1p4\"", 16},
        {"3.99", 3},
        {"-0.5", 0},
        {"-3", 0},
        {"0/0", 0},
        {"math.huge", 4294967295u},
        {"-math.huge", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"1e300", 4294967295u},
        {"math.maxinteger", 4294967295u},
        {"0x12345", 0x12345},
        {"0x1FF", 0x1FF},
        {"\"abc\"", 0},
        {"\"12abc\"", 0},
        {"nil", 0},
        {"true", 0},
        {"{}", 0},
        {"print", 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.expression);
        board.calls.clear();
        runProbe(std::string("local x = ") + c.expression +
                 " readReg(x) writeReg(x, x) SendVR(x, x, x, x, {x})");
        ASSERT_EQ(3u, board.calls.size());
        EXPECT_EQ(c.expected, board.calls[0].reg);
        EXPECT_EQ(c.expected, board.calls[1].reg);
        EXPECT_EQ(c.expected, board.calls[1].val);
        const BoardCall& vr = board.calls[2];
        // The narrower parameters take the low bits of the converted number and are not clamped to
        // their own width. For 0x12345 the command is 0x45, the value and index are 0x2345, and
        // the length stays 0x12345.
        EXPECT_EQ(c.expected & 0xFF, vr.command);
        EXPECT_EQ(c.expected & 0xFFFF, vr.value);
        EXPECT_EQ(c.expected & 0xFFFF, vr.index);
        EXPECT_EQ(c.expected, vr.length);
        EXPECT_EQ(c.expected & 0xFF, vr.data[0]);
    }
}

TEST_F(Bridge, MissingArgumentsCountAsZero) {
    // The marker in register 0 shows that a missing register number really reads register 0. The
    // value is fetched before the next call writes 0 there.
    board.registers[0] = 0x55;
    runProbe("s, v = readReg() writeReg() writeReg(9)");
    ASSERT_EQ(3u, board.calls.size());
    EXPECT_EQ(0u, board.calls[0].reg);
    EXPECT_EQ(0x55, floatGlobal("v"));
    EXPECT_EQ(0u, board.calls[1].reg);
    EXPECT_EQ(0u, board.calls[1].val);
    EXPECT_EQ(9u, board.calls[2].reg);
    EXPECT_EQ(0u, board.calls[2].val);
}

// ---- Results ----------------------------------------------------------------

struct ResultCase {
    int status;
    uint32_t registerValue;
    double registerStatus;  // readReg and writeReg: signed 32-bit
    double requestStatus;   // SendVR and GetVR: unsigned 32-bit
};

// One status reads differently by kind of call: -1 reaches the script as -1.0 from readReg and
// writeReg, but as 4294967295.0 from SendVR and GetVR. A failing status raises no Lua error, so
// the probe still runs through all four calls.
TEST_F(Bridge, ResultsAreFloatsOfTheCallbackResults) {
    const ResultCase cases[] = {
        {0, 0, 0.0, 0.0},
        {0xFF03, 0x1234, 65283.0, 65283.0},
        {-1, 0xFFFFFFFF, -1.0, 4294967295.0},
        {INT32_MIN, 0x80000000, -2147483648.0, 2147483648.0},
        {7, 0x7FFFFFFF, 7.0, 7.0},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.status);
        board.status = c.status;
        board.registers[4] = c.registerValue;
        runProbe(
            "rs, rv = readReg(4) ws = writeReg(5, 1) ss = SendVR(1, 0, 0, 0, {}) "
            "gs = GetVR(1, 0, 0, 0, {})");
        EXPECT_EQ(c.registerStatus, floatGlobal("rs"));
        EXPECT_EQ(static_cast<double>(c.registerValue), floatGlobal("rv"));
        EXPECT_EQ(c.registerStatus, floatGlobal("ws"));
        EXPECT_EQ(c.requestStatus, floatGlobal("ss"));
        EXPECT_EQ(c.requestStatus, floatGlobal("gs"));
    }
}

// Two boards with different values show which pointer a callback received: 5 goes to the local
// board, 6 to the fixture's. The last set names the fixture's board, which outlives the local one.
TEST_F(Bridge, UserDataOfTheLastSetReachesTheCallbacks) {
    MockBoard other;
    ASSERT_EQ(0, registerScript("function touch(v) writeReg(1, v) end"));
    ASSERT_EQ(0, set_ctrl(handle, "touch", 5, &other));
    ASSERT_EQ(0, set("touch", 6));
    EXPECT_EQ(5u, other.registers[1]);
    EXPECT_EQ(6u, board.registers[1]);

    // Top-level code of a later registration acts with the last set's user data.
    ASSERT_EQ(0, registerScript("writeReg(2, 8)"));
    EXPECT_EQ(8u, board.registers[2]);
    // Asked with count(), as the index operator would create the very entry whose absence is
    // tested.
    EXPECT_EQ(0u, other.registers.count(2));
}

// ---- Clamping ---------------------------------------------------------------

struct Range {
    const char* func;
    int64_t min;
    int64_t max;
};

// The ranges become records in the order given, and passed is the value that the script's function
// must receive.
struct ClampCase {
    std::vector<Range> records;
    const char* func;
    int64_t val;
    double passed;
};

// The lower bound is applied first and the upper one last, so with the reversed range 10 to 5 the
// value 7 is raised to 10 and then lowered to 5. Only the first match counts: 50 gives 10 although
// a later f allows 100 to 200. With no match, 2^53 + 1 passes unclamped and is rounded to 2^53 as
// a float.
TEST_F(Bridge, SetClampsByTheFirstRecordWhoseFuncMatches) {
    // A name that fills the whole field has no NUL behind it, so the comparison has to stop at the
    // field's length. The script below builds the same name with 128 letters, which must equal
    // this constant.
    const std::string long_name(LENTIX_CONTROL_TEXT_LEN, 'g');
    const ClampCase cases[] = {
        {{{"f", 0, 255}}, "f", -5, 0.0},
        {{{"f", 0, 255}}, "f", 300, 255.0},
        {{{"f", 0, 255}}, "f", 17, 17.0},
        {{{"f", 10, 5}}, "f", 7, 5.0},
        {{{"f", 10, 5}}, "f", -100, 5.0},
        {{{"f", 10, 5}}, "f", 100, 5.0},
        {{{"f", 0, 10}, {"f", 100, 200}}, "f", 50, 10.0},
        {{{"g", 0, 10}, {"f", 100, 200}}, "f", 50, 100.0},
        {{{"F", 0, 10}}, "f", 50, 50.0},
        {{{"f", 0, 10}}, "F", 50, 50.0},
        {{{"fx", 0, 10}}, "f", 50, 50.0},
        {{{"f", INT64_MIN, INT64_MAX}}, "f", INT64_MIN, -9223372036854775808.0},
        {{{"f", -(1LL << 40), 0}}, "f", -(1LL << 40) - 1, -1099511627776.0},
        {{}, "f", (1LL << 53) + 1, 9007199254740992.0},
        {{{long_name.c_str(), 0, 3}}, long_name.c_str(), 9, 3.0},
    };
    const char* code = keep(
        "function f(v) got = v end function F(v) got = v end "
        "_G[string.rep('g', 128)] = f");
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(std::string(c.func).substr(0, 8) + " " + std::to_string(c.val));
        std::vector<Control> records;
        for (const Range& r : c.records) records.push_back(makeControl(r.func, r.min, r.max, code));
        ASSERT_EQ(0, registerControls(records));
        // An empty list registers no code either, so the functions are supplied through a record
        // whose empty name matches no set.
        if (records.empty()) {
            ASSERT_EQ(0, registerScript(code));
        }
        ASSERT_EQ(0, set(c.func, c.val));
        EXPECT_EQ(c.passed, floatGlobal("got"));
    }
}

TEST_F(Bridge, RangeIsReadAtEverySet) {
    const char* code = keep("function f(v) got = v end");
    ASSERT_EQ(0, registerControls({makeControl("f", 0, 100, code)}));
    // A reference to the stored record itself. The changes below reach the bridge without another
    // registration, which shows that it reads the caller's array and keeps no copy of the range.
    Control& record = arrays.back()[0];
    ASSERT_EQ(0, set("f", 500));
    EXPECT_EQ(100.0, floatGlobal("got"));
    record.max = 50;
    record.min = 20;
    ASSERT_EQ(0, set("f", 500));
    EXPECT_EQ(50.0, floatGlobal("got"));
    ASSERT_EQ(0, set("f", 1));
    EXPECT_EQ(20.0, floatGlobal("got"));
}

// ---- What runs --------------------------------------------------------------

TEST_F(Bridge, TheGlobalDecidesWhatRuns) {
    // The record names f, but the script defines a global of another name.
    const char* code = keep(
        "function other(v) got = v end x = 5 "
        "callable = setmetatable({}, {__call = other})");
    ASSERT_EQ(0, registerControls({makeControl("f", 0, 10, code)}));
    // No record is called other, so 1000 passes, although f's record, which carried the code, ends
    // at 10.
    EXPECT_EQ(0, set("other", 1000));
    EXPECT_EQ(1000.0, floatGlobal("got"));

    // In turn: a name that only a record has, a number, a table that is callable through its
    // metatable, a wrong case and a name longer than the message buffer. The lookup wants a real
    // function, so even the callable table is refused.
    for (const std::string& name : {std::string("f"), std::string("x"), std::string("callable"),
                                    std::string("Other"), std::string(300, 'n')}) {
        SCOPED_TRACE(name.substr(0, 10));
        printed().clear();
        board.calls.clear();
        EXPECT_EQ(-1, set(name.c_str(), 1));
        ASSERT_EQ(1u, printed().size());
        // Cut to the 256-byte message buffer.
        EXPECT_EQ((name + " not a function\n").substr(0, 255), printed()[0]);
        EXPECT_TRUE(board.calls.empty());
    }
}

TEST_F(Bridge, RegisteringAgainKeepsEarlierGlobals) {
    // The second array replaces the first as the source of ranges, while the Lua globals of both
    // stay. That is why f then gets the full 50, and g gets 50 clamped to 10 and returns it
    // negated.
    ASSERT_EQ(0, registerControls({makeControl("f", 0, 10, keep("function f(v) got = v end"))}));
    ASSERT_EQ(0, registerControls({makeControl("g", 0, 10, keep("function g(v) got = -v end"))}));
    // f's record is gone with the first array: f runs unclamped.
    EXPECT_EQ(0, set("f", 50));
    EXPECT_EQ(50.0, floatGlobal("got"));
    EXPECT_EQ(0, set("g", 50));
    EXPECT_EQ(-10.0, floatGlobal("got"));

    // Zero records, and a null array whatever its length, register nothing.
    EXPECT_EQ(0, register_ctrls(handle, arrays.back().data(), 0));
    // A result of -50 where the same set gave -10 before shows that an empty registration also
    // drops the earlier ranges.
    EXPECT_EQ(0, set("g", 50));
    EXPECT_EQ(-50.0, floatGlobal("got"));
    // The length is meaningless with a null array: the bridge must not read any of the 1000
    // records it announces.
    EXPECT_EQ(0, register_ctrls(handle, nullptr, 1000));
    EXPECT_EQ(0, set("g", 70));
    EXPECT_EQ(-70.0, floatGlobal("got"));
    EXPECT_TRUE(printed().empty());
}

TEST_F(Bridge, RecordWithoutCodeRunsAsEmptyText) {
    Control empty = makeControl("f", 0, 10, nullptr);
    // The record with null code is no failure and does not stop the one after it, which supplies
    // f.
    EXPECT_EQ(0, registerControls({empty, makeControl("f", 0, 10, keep("function f() end"))}));
    EXPECT_EQ(0, set("f", 1));
}

// ---- Failures and messages --------------------------------------------------

TEST_F(Bridge, FailedRecordsAreCountedAndTheOthersRegistered) {
    const int rc = registerControls({
        makeControl("a", 0, 9, keep("function a(v) got = v end")),
        makeControl("b", 0, 9, keep("function b(v) got = ")),
        makeControl("c", 0, 9, keep("function c(v) got = v + 1 end")),
    });
    // The result is minus the number of failed records: -1 here, and -2 in the second part, where
    // one record fails at run time and the other does not compile. Record c comes after the broken
    // one and is still registered.
    EXPECT_EQ(-1, rc);
    ASSERT_EQ(1u, printed().size());
    // Zero means that the message begins with the chunk name and line. The parser's own wording
    // after that is left open.
    EXPECT_EQ(0u, printed()[0].find("[string \"function b(v) got = \"]:1:")) << printed()[0];
    EXPECT_EQ(0, set("a", 3));
    EXPECT_EQ(3.0, floatGlobal("got"));
    EXPECT_EQ(0, set("c", 3));
    EXPECT_EQ(4.0, floatGlobal("got"));
    EXPECT_EQ(-1, set("b", 3));

    // A run-time error keeps the globals defined before it.
    printed().clear();
    EXPECT_EQ(-2, registerControls({
                      makeControl("d", 0, 9, keep("function d() end error('late')")),
                      makeControl("e", 0, 9, keep("(")),
                  }));
    ASSERT_EQ(2u, printed().size());
    EXPECT_EQ("[string \"function d() end error('late')\"]:1: late", printed()[0]);
    // d was defined before its chunk raised the error, so it exists and runs.
    EXPECT_EQ(0, set("d", 0));
}

// Strings and numbers are shown as text, and any other value only by its type. The table whose
// __tostring is error proves that no metamethod is called while the message is made. A position
// stands only before string errors, and level 0 leaves it out, as for plain.
TEST_F(Bridge, ErrorValuesOfEveryKindGiveAReadableMessage) {
    const struct {
        const char* raise;
        const char* message;
    } cases[] = {
        {"error('boom')", "[string \"function fail() error('boom') end\"]:1: boom"},
        {"error('plain', 0)", "plain"},
        {"error(42)", "42"},
        {"error(-1.5)", "-1.5"},
        {"error(2^53)", "9.007199254741e+15"},
        {"error(3.0)", "3.0"},
        {"error({})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = error}))", "(error object is a table value)"},
        {"error(nil)", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(io.stdout)", "(error object is a userdata value)"},
        {"local t = nil; t.x = 1",
         "[string \"function fail() local t = nil; t.x = 1 end\"]:1: "
         "attempt to index a nil value (local 't')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        ASSERT_EQ(0, registerScript(std::string("function fail() ") + c.raise + " end"));
        printed().clear();
        EXPECT_EQ(-1, set("fail", 0));
        ASSERT_EQ(1u, printed().size());
        EXPECT_EQ(c.message, printed()[0]);

        // The same values raised by a record's top-level code.
        printed().clear();
        // The error is still raised inside fail(), so the position names the chunk that defined it
        // and the expected text is the same as before.
        EXPECT_EQ(-1, registerScript(std::string("fail()")));
        ASSERT_EQ(1u, printed().size());
        EXPECT_EQ(c.message, printed()[0]);
    }
}

TEST_F(Bridge, NoPrintCallbackOnlySilencesMessages) {
    // A second controller beside the fixture's, differing only in its null print callback. The
    // return codes must be the same as with one.
    CONTROLLER_HANDLE quiet = nullptr;
    ASSERT_EQ(0,
              init_controller(&quiet, mockReadReg, mockWriteReg, mockGetVR, mockSendVR, nullptr));
    Control records[] = {makeControl("f", 0, 1, "function f() error('x') end"),
                         makeControl("g", 0, 1, "(")};
    EXPECT_EQ(-1, register_ctrls(quiet, records, 2));
    EXPECT_EQ(-1, set_ctrl(quiet, "f", 0, &board));
    EXPECT_EQ(-1, set_ctrl(quiet, "nothing", 0, &board));
    deinit_controller(quiet);
    EXPECT_TRUE(printed().empty());
}

// ---- ctrl_state -------------------------------------------------------------

TEST_F(Bridge, ScriptsBeforeTheFirstSetLeaveTheBoardAlone) {
    // A status of 5 would show up in the results if a callback ran. The zeros below therefore come
    // from the bridge itself, which has no board before the first set.
    board.status = 5;
    ASSERT_EQ(0, registerScript("w = writeReg(1, 2) r, v = readReg(1) "
                                "s = SendVR(1, 2, 3, 1, {7}) t = {300, -1, '0x1FF'} "
                                "g = GetVR(1, 2, 3, 1, t)"));
    EXPECT_EQ(0.0, floatGlobal("w"));
    EXPECT_EQ(0.0, floatGlobal("r"));
    EXPECT_EQ(0.0, floatGlobal("v"));
    EXPECT_EQ(0.0, floatGlobal("s"));
    EXPECT_EQ(0.0, floatGlobal("g"));
    // No request, yet the table comes back as bytes.
    EXPECT_EQ((std::vector<double>{44, 0, 255}), numbersOf("t"));
    EXPECT_TRUE(board.calls.empty());
}

// The bridge finds its board through the global ctrl_state, which a script can overwrite with any
// kind of value. The replacements cover several Lua types, among them io.stdout, a userdata that
// belongs to another library and must not be taken for the bridge's own.
TEST_F(Bridge, OverwrittenCtrlStateLeavesTheBoardAloneUntilTheNextSet) {
    board.status = 5;
    const char* replacements[] = {
        "nil", "42", "'state'", "{}", "io.stdout", "coroutine.create(print)", "print"};
    ASSERT_EQ(0, registerScript("function touch() a = writeReg(1, 2) end"));
    for (const char* value : replacements) {
        SCOPED_TRACE(value);
        board.calls.clear();
        ASSERT_EQ(0, registerScript(std::string("function spoil() ctrl_state = ") + value +
                                    " w = writeReg(1, 2) r, v = readReg(1) "
                                    "s = SendVR(1, 2, 3, 1, {7}) g = GetVR(1, 2, 3, 1, {}) end"));
        // The set puts a valid ctrl_state in place first; the function then spoils it, so the
        // later calls in the same run find no board and return 0.
        ASSERT_EQ(0, set("spoil", 0));
        EXPECT_TRUE(board.calls.empty());
        for (const char* result : {"w", "r", "v", "s", "g"}) EXPECT_EQ(0.0, floatGlobal(result));

        // The next set restores ctrl_state, so touch() reaches the board once and sees its status
        // of 5.
        ASSERT_EQ(0, set("touch", 0));
        EXPECT_EQ(1u, board.calls.size());
        EXPECT_EQ(5.0, floatGlobal("a"));
    }
}

// ---- SendVR and GetVR -------------------------------------------------------

TEST_F(Bridge, FifthArgumentMustBeATable) {
    // The empty string stands for a call without a fifth argument, so the comma before it is left
    // out as well.
    const char* arguments[] = {"5", "nil", "'abc'", "", "print"};
    for (const char* data : arguments) {
        SCOPED_TRACE(data);
        board.calls.clear();
        // This complaint goes to stderr and not to the print callback, so it has to be captured
        // here. Two lines are expected, one for each call.
        testing::internal::CaptureStderr();
        runProbe(std::string("s = SendVR(1, 2, 3, 4") + (*data ? ", " : "") + data +
                 ") g = GetVR(1, 2, 3, 4" + (*data ? ", " : "") + data + ")");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            "SensorVR: The fifth parameter is not a table.\n"
            "SensorVR: The fifth parameter is not a table.\n",
            err);
        // Here -1.0 is the bridge's own refusal. A callback that returned -1 would give
        // 4294967295.0 for these two functions.
        EXPECT_EQ(-1.0, floatGlobal("s"));
        EXPECT_EQ(-1.0, floatGlobal("g"));
        EXPECT_TRUE(board.calls.empty());
        EXPECT_TRUE(printed().empty());
    }
}

// All entries go through the byte buffer and back, so they change even when the board sends
// nothing: 300 returns as 44 and 'x' as 0. The table keeps its length, so an empty one stays empty
// although four bytes arrive.
TEST_F(Bridge, GetVRWritesTheBufferBackIntoTheTable) {
    const struct {
        const char* table;
        uint32_t length;
        std::vector<uint8_t> reply;
        std::vector<double> after;
    } cases[] = {
        {"{0, 0, 0, 0}", 4, {0xDE, 0xAD, 0xBE, 0xEF}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"{300, -1, '0x1FF', 'x', 7.9}", 0, {}, {44, 0, 255, 0, 7}},
        {"{1, 2, 3, 4}", 2, {0xA0, 0xA1}, {0xA0, 0xA1, 3, 4}},
        {"{}", 4, {1, 2, 3, 4}, {}},
        // Raw length, raw reads and raw writes: no metamethod is consulted.
        {"setmetatable({5, nil, 7}, {__index = function() return 99 end, __newindex = error, "
         "__len = function() return 9 end})",
         0,
         {},
         {5, 0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        board.calls.clear();
        board.reply = c.reply;
        runProbe(std::string("t = ") + c.table + " GetVR(0x33, 1, 2, " + std::to_string(c.length) +
                 ", t)");
        ASSERT_EQ(1u, board.calls.size());
        EXPECT_EQ("get", board.calls[0].kind);
        EXPECT_EQ(c.length, board.calls[0].length);
        EXPECT_EQ(c.after, numbersOf("t"));
    }
}

TEST_F(Bridge, DataBufferCoversLongTablesAndLongRequests) {
    // A 40-entry table is sent whole.
    runProbe("local t = {} for i = 1, 40 do t[i] = i + 200 end SendVR(1, 0, 0, 40, t)");
    ASSERT_EQ(1u, board.calls.size());
    ASSERT_EQ(40u, board.calls[0].data.size());
    // The buffer counts from 0 and the table from 1, so byte i holds (i + 1) + 200. The values run
    // from 201 to 240.
    for (int i = 0; i < 40; i++) EXPECT_EQ((i + 201) & 0xFF, board.calls[0].data[i]) << i;

    // A 4-entry table with a 300-byte request: the board may fill all 300.
    board.calls.clear();
    board.reply.assign(300, 0x5A);
    board.reply[0] = 1;
    runProbe("t = {0, 0, 0, 0} GetVR(2, 0, 0, 300, t)");
    // Only as many bytes as the table has entries are written back; the other 296 are dropped.
    EXPECT_EQ((std::vector<double>{1, 0x5A, 0x5A, 0x5A}), numbersOf("t"));

    // A 40-entry table with a 4-byte request: entries past the reply keep
    // their own values.
    board.reply = {9, 8, 7, 6};
    runProbe("t = {} for i = 1, 40 do t[i] = i end GetVR(3, 0, 0, 4, t)");
    std::vector<double> expected{9, 8, 7, 6};
    for (int i = 5; i <= 40; i++) expected.push_back(i);
    EXPECT_EQ(expected, numbersOf("t"));

    // The largest lengths: the board may use the whole 16-bit data stage.
    for (const char* length : {"65535", "65536", "70000", "0xFFFFFFFF"}) {
        SCOPED_TRACE(length);
        board.calls.clear();
        board.reply.assign(65535, 0x77);
        runProbe(std::string("t = {1, 2} g = GetVR(4, 0, 0, ") + length + ", t) SendVR(4, 0, 0, " +
                 length + ", t)");
        ASSERT_EQ(2u, board.calls.size());
        // The mock works this size out itself. What the step tests is that 65535 bytes can be read
        // and written although the table has two entries and the length may exceed 16 bits.
        EXPECT_EQ(65535u, board.calls[1].data.size());
        EXPECT_EQ((std::vector<double>{0x77, 0x77}), numbersOf("t"));
    }
}

// ---- Stack, memory and lifetime ---------------------------------------------

TEST_F(Bridge, LuaStackIsBackAtItsLevelAfterEveryCall) {
    // Work that popped too much would eat into this value, and work that popped too little would
    // bury it. The level is compared after each step and the value itself at the end.
    lua_pushinteger(lua(), 1234);  // a caller's value below the bridge's work
    const int top = lua_gettop(lua());
    const char* code = keep("function ok(v) return 1, 2, 3 end function bad() error({}) end");
    // The steps build on each other: the first defines ok and bad, and a later one defines vr. The
    // last two give the global table an __index that raises, so the lookup of a missing name has
    // to fail in an orderly way even then.
    const std::vector<std::function<int()>> operations = {
        [&] { return registerControls({makeControl("ok", 0, 1, code)}); },
        [&] { return registerScript("return 1, 2, 3"); },
        [&] { return registerScript("syntax error here"); },
        [&] { return registerScript("error('run time')"); },
        [&] { return set("ok", 1); },
        [&] { return set("bad", 1); },
        [&] { return set("missing", 1); },
        [&] { return registerScript("function vr() GetVR(1, 0, 0, 100, {1, 2}) end"); },
        [&] { return set("vr", 1); },
        [&] { return registerScript("setmetatable(_G, {__index = error})"); },
        [&] { return set("missing", 1); },
    };
    // Pairs with the operations by position, so a step added above needs its result here.
    const int expected[] = {0, 0, -1, -1, 0, -1, -1, 0, 0, 0, -1};
    for (size_t step = 0; step < operations.size(); step++) {
        EXPECT_EQ(expected[step], operations[step]()) << "operation " << step;
        EXPECT_EQ(top, lua_gettop(lua())) << "operation " << step;
    }
    EXPECT_EQ(1234, lua_tointeger(lua(), -1));
}

// Fails every allocation once the budget is spent.
struct AllocationBudget {
    lua_Alloc real = nullptr;
    void* real_ud = nullptr;
    long remaining = -1;  // -1: unlimited

    static void* allocate(void* ud, void* ptr, size_t old_size, size_t new_size) {
        auto* budget = static_cast<AllocationBudget*>(ud);
        // Only new blocks and growth are charged; freeing and shrinking pass through, as Lua
        // relies on them not to fail. The null test is needed because for a new block Lua passes a
        // type code in old_size and not a size.
        if (new_size > 0 && (ptr == nullptr || new_size > old_size)) {
            // Once spent, the budget stays at 0, so later requests in the same run fail too until
            // the test resets it.
            if (budget->remaining == 0) return nullptr;
            if (budget->remaining > 0) budget->remaining--;
        }
        return budget->real(budget->real_ud, ptr, old_size, new_size);
    }
};

TEST_F(Bridge, RunningOutOfMemoryFailsOnlyThatCall) {
    AllocationBudget budget;
    budget.real = lua_getallocf(lua(), &budget.real_ud);
    lua_setallocf(lua(), AllocationBudget::allocate, &budget);
    const char* code = keep(
        "function grow(v) local t = {} for i = 1, 50 do t[i] = {i} end "
        "local s = string.rep('x', 100) .. v got = #t * v end");
    const int top = lua_gettop(lua());
    int failures = 0;
    // Each round allows one more allocation, which moves the failure step by step through the
    // registration and the set. Either call may fail or succeed in a round, but a failure must be
    // -1, leave a message and restore the stack.
    for (long allowed = 0; allowed < 400; allowed++) {
        printed().clear();
        budget.remaining = allowed;
        const int registered = registerControls({makeControl("grow", 0, 9, code)});
        const int ran = set("grow", 1);
        // The limit is lifted before the checks, so that it bears only on the two calls under
        // test.
        budget.remaining = -1;
        EXPECT_TRUE(registered == 0 || registered == -1) << allowed;
        EXPECT_TRUE(ran == 0 || ran == -1) << allowed;
        if (registered != 0 || ran != 0) {
            failures++;
            ASSERT_FALSE(printed().empty()) << allowed;
        }
        EXPECT_EQ(top, lua_gettop(lua()));
    }
    // Guards the test itself: without a single failure the limited allocator would have proved
    // nothing.
    EXPECT_GT(failures, 0);
    // The budget is a local object, while the Lua state lives until TearDown. The original
    // allocator has to be back before the budget goes out of scope.
    lua_setallocf(lua(), budget.real, budget.real_ud);
    EXPECT_EQ(0, set("grow", 1));
    // The table has 50 entries and the value is 1, so a complete run gives 50. The state still
    // works after the failures.
    EXPECT_EQ(50.0, floatGlobal("got"));
}

TEST(BridgeLifetime, NullHandlesDoNothing) {
    EXPECT_EQ(-1, init_controller(nullptr, mockReadReg, mockWriteReg, mockGetVR, mockSendVR,
                                  collectMessage));
    Control record = makeControl("f", 0, 1, "function f() end");
    EXPECT_EQ(-1, register_ctrls(nullptr, &record, 1));
    EXPECT_EQ(-1, set_ctrl(nullptr, "f", 0, nullptr));
    deinit_controller(nullptr);

    CONTROLLER_HANDLE handle = nullptr;
    // Null callbacks are accepted at creation. The refusal that follows is about the null function
    // name.
    ASSERT_EQ(0, init_controller(&handle, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, set_ctrl(handle, nullptr, 0, nullptr));
    deinit_controller(handle);
}

TEST(BridgeLifetime, ManyControllersRegisterSetAndReleaseCleanly) {
    // Run under LeakSanitizer in the address build: nothing may be left over.
    MockBoard board;
    Control records[] = {
        makeControl("gain", 0, 255, "function gain(v) writeReg(0x10, v) end"),
        makeControl("probe", 0, 1,
                    "function probe() local t = {} for i = 1, 64 do t[i] = i end "
                    "GetVR(1, 0, 0, 64, t) SendVR(1, 0, 0, 64, t) end"),
        makeControl("broken", 0, 1, "function broken() error('x') end ("),
    };
    // A byte copy taken before any registration and compared at the end, to show that the bridge
    // does not write to the caller's records.
    Control copy[3];
    std::memcpy(copy, records, sizeof records);
    for (int i = 0; i < 200; i++) {
        CONTROLLER_HANDLE handle = nullptr;
        ASSERT_EQ(
            0, init_controller(&handle, mockReadReg, mockWriteReg, mockGetVR, mockSendVR, nullptr));
        for (int j = 0; j < 5; j++) {
            // The broken record does not compile, so each registration returns -1 while gain and
            // probe still work. Repeating it on one handle also covers what a renewed registration
            // leaves behind.
            ASSERT_EQ(-1, register_ctrls(handle, records, 3));
            ASSERT_EQ(0, set_ctrl(handle, "gain", 1000 + j, &board));
            ASSERT_EQ(0, set_ctrl(handle, "probe", 0, &board));
        }
        deinit_controller(handle);
    }
    // The values from 1000 to 1004 are all clamped to the record's 255 before the script writes
    // the register.
    EXPECT_EQ(255u, board.registers[0x10]);
    EXPECT_EQ(0, std::memcmp(copy, records, sizeof records));
}

}  // namespace
