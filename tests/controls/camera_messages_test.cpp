// The camera's side of the control scripts without a board: where the
// bridge's messages go, what a script reaches without a camera, and many
// camera lifetimes.
#include <gtest/gtest.h>

#include <string>

#include "LentixLib.h"
#include "VxUsbCameraLib.h"
#include "controls_support.hpp"

namespace {

using controlstest::ControlKeeper;
using controlstest::luaError;
using controlstest::scriptFloat;

// Runs small Lua control scripts through registerCtrls and setCtrl on cameras that were not
// opened, then compares return codes, captured output and the script globals left behind.
// ControlKeeper holds the script texts and hands out the array for registration, so its adds come
// before take. The expected Lua errors come from luaError, which runs the same code in a separate
// interpreter, so the wording follows the linked Lua library. Script results are stored in globals
// because scriptFloat reads them from the camera's interpreter afterwards.
struct MessageCase {
    const char* code;
    const char* set;  // nullptr: the registration alone
    int registered;
    // Compared only when set is given; the 0 in the registration-only rows is a filler.
    int result;
    std::string out;  // expected on standard output
};

TEST(CameraControls, BridgeMessagesAreLinesOnStandardOutput) {
    // A syntax error and an error raised while the text runs both fail the registration with -1. A
    // text that runs but leaves no function under the wanted name registers with 0 and fails at
    // the set. The last row shows that the integer 3 reaches the script as a float, since print
    // gives 3.0.
    const MessageCase cases[] = {
        {"function f(", nullptr, -1, 0, luaError("function f(") + "\n"},
        {"error('at load')", nullptr, -1, 0, luaError("error('at load')") + "\n"},
        {"function f() error('boom') end", "f", 0, -1,
         luaError("function f() error('boom') end", "f") + "\n"},
        {"function f() error({}) end", "f", 0, -1, "(error object is a table value)\n"},
        {"x = 1", "x", 0, -1, "x not a function\n\n"},
        {"", "nothere", 0, -1, "nothere not a function\n\n"},
        {"function f(v) print('script says', v) end", "f", 0, 0, "script says\t3.0\n"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.code);
        // A new camera for each row keeps globals of an earlier script, such as f, out of the next
        // one.
        VxUsbCameraLib camera;
        ControlKeeper keeper;
        keeper.add("f", 0, 10, c.code);
        std::vector<Control>& controls = keeper.take();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // This is an EXPECT because an early return would leave both captures running, and
        // GoogleTest allows one capture per stream at a time.
        EXPECT_EQ(c.registered, camera.registerCtrls(controls.data(), 1));
        if (c.set) {
            EXPECT_EQ(c.result, camera.setCtrl(c.set, 3, &camera));
        }
        EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
}

TEST(CameraControls, FifthParameterMessageGoesToStandardError) {
    VxUsbCameraLib camera;
    ControlKeeper keeper;
    // The fifth argument is the number 5 in SendVR and missing in GetVR; both count as not a
    // table, so two equal lines are expected.
    keeper.add("f", 0, 10, "function f() s = SendVR(1, 0, 0, 0, 5) g = GetVR(1, 0, 0, 0) end");
    std::vector<Control>& controls = keeper.take();
    ASSERT_EQ(0, camera.registerCtrls(controls.data(), 1));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, camera.setCtrl("f", 0, &camera));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(
        "SensorVR: The fifth parameter is not a table.\n"
        "SensorVR: The fifth parameter is not a table.\n",
        testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1.0, scriptFloat(camera, "s"));
    EXPECT_EQ(-1.0, scriptFloat(camera, "g"));
}

TEST(CameraControls, BoardFunctionsReportTheCameraOperationsResult) {
    // A set without user data reaches no camera; a camera that is not open
    // refuses every request with its own code.
    ControlKeeper keeper;
    keeper.add("f", 0, 10,
               "function f() w = writeReg(1, 2) r, v = readReg(1) "
               "s = SendVR(1, 0, 0, 1, {1}) g = GetVR(1, 0, 0, 1, {1}) end");
    std::vector<Control>& controls = keeper.take();
    VxUsbCameraLib camera;
    ASSERT_EQ(0, camera.registerCtrls(controls.data(), 1));
    // Both passes use one camera and overwrite the same globals; the ASSERT on setCtrl makes sure
    // that the second pass does not read values left by the first.
    for (void* userdata : {static_cast<void*>(nullptr), static_cast<void*>(&camera)}) {
        SCOPED_TRACE(userdata ? "camera" : "no camera");
        ASSERT_EQ(0, camera.setCtrl("f", 0, userdata));
        for (const char* status : {"w", "r", "s", "g"}) {
            EXPECT_EQ(static_cast<double>(USB_CAMERA_USB_CREATE_ERROR), scriptFloat(camera, status))
                << status;
        }
    }
}

TEST(CameraControls, CamerasRegisterAndSetWithoutLeaks) {
    // Many camera objects, each with several registrations and sets; the
    // address build's LeakSanitizer finds anything left behind.
    ControlKeeper keeper;
    // The maximum of 255 matters below: the sets pass 300 to 304, and last must still read 255.0.
    keeper.add("gain", 0, 255, "function gain(v) last = v writeReg(0x10, v) end");
    keeper.add("vr", 0, 1,
               "function vr() local t = {} for i = 1, 40 do t[i] = i end "
               "GetVR(1, 0, 0, 40, t) SendVR(1, 0, 0, 40, t) end");
    keeper.add("bad", 0, 1, "function bad( end");
    std::vector<Control>& controls = keeper.take();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; i++) {
        VxUsbCameraLib camera;
        for (int j = 0; j < 5; j++) {
            // The broken third script makes the whole call return -1, yet gain and vr before it
            // are registered and can be set.
            ASSERT_EQ(-1, camera.registerCtrls(controls.data(), 3));
            ASSERT_EQ(0, camera.setCtrl("gain", 300 + j, &camera));
            ASSERT_EQ(0, camera.setCtrl("vr", 0, &camera));
            ASSERT_EQ(-1, camera.setCtrl("bad", 0, &camera));
        }
        ASSERT_EQ(255.0, scriptFloat(camera, "last"));
    }
    std::string expected;
    // Each of the 500 rounds prints two messages in this order: the load error from the
    // registration, then the failed set of bad. The gain and vr scripts must add nothing to
    // standard output.
    for (int i = 0; i < 100 * 5; i++) {
        expected += luaError("function bad( end") + "\n" + "bad not a function\n\n";
    }
    EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

}  // namespace
