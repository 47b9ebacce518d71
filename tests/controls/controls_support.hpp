/*
 * Helpers of the camera-side control tests: the Lua globals of a camera's
 * control scripts, Control records whose texts the helper keeps alive, and
 * the message that Lua itself gives for a failing script.
 */
#ifndef LENTIX_TESTS_CONTROLS_SUPPORT_HPP
#define LENTIX_TESTS_CONTROLS_SUPPORT_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <lua.hpp>
#include <string>
#include <vector>

#include "VxUsbCameraLib.h"
#include "lentix_controller/src/lentix_controller_state.h"

/* The control tests' view into the camera object: its script interpreter. */
struct VxUsbCameraLibProbe {
    static lua_State* lua(const VxUsbCameraLib& camera) {
        return static_cast<controller_state*>(camera.m_controllerHandle)->lua_state;
    }
};

namespace controlstest {

/* A global number of the camera's scripts; results of the board functions
 * are always floats. */
inline double scriptFloat(const VxUsbCameraLib& camera, const char* name) {
    lua_State* L = VxUsbCameraLibProbe::lua(camera);
    lua_getglobal(L, name);
    EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1)) << name;
    EXPECT_FALSE(lua_isinteger(L, -1)) << name << " is not a float";
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

/* The numbers of a global table that GetVR wrote back: floats as well. */
inline std::vector<double> scriptNumbers(const VxUsbCameraLib& camera, const char* name) {
    lua_State* L = VxUsbCameraLibProbe::lua(camera);
    std::vector<double> values;
    lua_getglobal(L, name);
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
        lua_rawgeti(L, -1, i);
        EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1)) << name << "[" << i << "]";
        EXPECT_FALSE(lua_isinteger(L, -1)) << name << "[" << i << "] is not a float";
        values.push_back(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return values;
}

/* What Lua says when code fails to load or run, or, with a function name,
 * when that function (defined by code) fails when called with 0. */
inline std::string luaError(const std::string& code, const char* call = nullptr) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string message;
    int rc = luaL_loadstring(L, code.c_str());
    if (rc == LUA_OK) rc = lua_pcall(L, 0, 0, 0);
    if (rc == LUA_OK && call) {
        lua_getglobal(L, call);
        lua_pushnumber(L, 0);
        rc = lua_pcall(L, 1, 0, 0);
    }
    if (rc != LUA_OK) message = lua_tostring(L, -1);
    lua_close(L);
    return message;
}

/* Control arrays and their texts, alive as long as the keeper. */
class ControlKeeper {
public:
    Control& add(const char* func, Int64 min, Int64 max, const std::string& code) {
        Control control{};
        control.min = min;
        control.max = max;
        std::memcpy(control.func, func, std::min(std::strlen(func), sizeof control.func - 1));
        control.code = texts_.emplace_back(code).c_str();
        return pending_.emplace_back(control);
    }
    /* The records added since the last take, as one array that stays put. */
    std::vector<Control>& take() {
        std::vector<Control>& array = arrays_.emplace_back(std::move(pending_));
        pending_.clear();
        return array;
    }

private:
    std::list<std::string> texts_;
    std::vector<Control> pending_;
    std::list<std::vector<Control>> arrays_;
};

}  // namespace controlstest

#endif
