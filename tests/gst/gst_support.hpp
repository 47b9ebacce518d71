// lentixsrc tests: GStreamer in the test process, virtual boards beside it.
// A pipeline ends in an appsink or fakesink named "sink"; helpers pull
// samples, wait for bus messages and check frames against the board's pattern.
#ifndef LENTIX_TESTS_GST_SUPPORT_HPP
#define LENTIX_TESTS_GST_SUPPORT_HPP

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "time_scale.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace gst_test {

/* Sanitizers slow everything down, and so does qemu-user, under which the
 * ARM builds' tests run: the boards send slower for them, so that a pipeline
 * stalled by the emulator does not overrun the six slots of the store. */
#if defined(__SANITIZE_THREAD__)
constexpr double kRateScale = 0.1;
#elif defined(__SANITIZE_ADDRESS__) || defined(__arm__) || defined(__aarch64__)
constexpr double kRateScale = 0.3;
#else
constexpr double kRateScale = 1.0;
#endif

constexpr GstClockTime kPullLimit = 10 * GST_SECOND;

/* A limit on a wait, times the tests' time scale (0, no wait, stays 0). */
inline GstClockTime scaledLimit(GstClockTime limit) {
    return static_cast<GstClockTime>(static_cast<double>(limit) * test_support::timeScale());
}

/* A pipeline from a gst-launch description, set to NULL and released when it
 * goes out of scope. */
class Pipeline {
public:
    explicit Pipeline(const std::string& description) {
        GError* error = nullptr;
        element_ = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
    }
    ~Pipeline() {
        if (element_ == nullptr) return;
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return element_; }
    GstElement* byName(const char* name) const {
        return gst_bin_get_by_name(GST_BIN(element_), name);
    }
    GstStateChangeReturn play() { return setState(GST_STATE_PLAYING); }
    GstStateChangeReturn setState(GstState state) {
        const GstStateChangeReturn r = gst_element_set_state(element_, state);
        if (r != GST_STATE_CHANGE_ASYNC) return r;
        return gst_element_get_state(element_, nullptr, nullptr, scaledLimit(kPullLimit));
    }

    /* The next sample of the appsink "sink", or null within the limit (scaled). */
    GstSample* pull(GstClockTime limit = kPullLimit) {
        GstElement* sink = byName("sink");
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), scaledLimit(limit));
        gst_object_unref(sink);
        return s;
    }

    /* The first message of one of the types within the limit (scaled; null if none). */
    GstMessage* waitMessage(GstMessageType types, GstClockTime limit = kPullLimit) {
        GstBus* bus = gst_element_get_bus(element_);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, scaledLimit(limit), types);
        gst_object_unref(bus);
        return m;
    }

private:
    GstElement* element_ = nullptr;
};

/* The text of an error or warning message: its message and debug string. */
inline std::string messageText(GstMessage* m) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(m, &error, &debug);
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(m, &error, &debug);
    } else {
        return GST_MESSAGE_TYPE_NAME(m);
    }
    std::string text = error != nullptr ? error->message : "";
    if (debug != nullptr) text += std::string(" | ") + debug;
    if (error != nullptr) g_error_free(error);
    g_free(debug);
    return text;
}

/* The frame number of a pattern frame whose every byte matches, else -1. */
inline int64_t patternFrame(const guint8* data, gsize size) {
    if (size < 4) return -1;
    const uint32_t n = vboard_pattern_frame_number(data);
    return vboard_pattern_check(n, data, size) == -1 ? (int64_t)n : -1;
}

inline int64_t bufferFrame(GstBuffer* buf, bool jpeg = false) {
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ)) return -1;
    const int64_t n =
        jpeg ? vboard_jpeg_frame_number(map.data, map.size) : patternFrame(map.data, map.size);
    gst_buffer_unmap(buf, &map);
    return n;
}

/* The element's stats structure, one field. */
inline guint64 statsCount(GstElement* src, const char* field) {
    GstStructure* s = nullptr;
    g_object_get(src, "stats", &s, nullptr);
    guint64 v = 0;
    gst_structure_get_uint64(s, field, &v);
    gst_structure_free(s);
    return v;
}

inline std::string statsMode(GstElement* src) {
    GstStructure* s = nullptr;
    g_object_get(src, "stats", &s, nullptr);
    std::string mode = gst_structure_get_string(s, "mode");
    gst_structure_free(s);
    return mode;
}

/* The messages of one debug category at one level and above, caught while
 * it lives (GStreamer's own printing to standard error is off meanwhile). */
class LogCatcher {
public:
    LogCatcher(const char* category, GstDebugLevel level) : category_(category) {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&LogCatcher::log, this, nullptr);
        gst_debug_set_threshold_for_name(category, level);
    }
    ~LogCatcher() {
        gst_debug_unset_threshold_for_name(category_.c_str());
        gst_debug_remove_log_function_by_data(this);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    /* The caught lines of the category that hold `words`. */
    std::vector<std::string> lines(const std::string& words) {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            if (line.find(words) != std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    static void log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer data) {
        auto* self = static_cast<LogCatcher*>(data);
        if (self->category_ != gst_debug_category_get_name(category)) return;
        const gchar* text = gst_debug_message_get(message);
        std::lock_guard<std::mutex> l(self->lock_);
        self->lines_.emplace_back(text != nullptr ? text : "");
    }
    std::string category_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class GstBoardTest : public vboard::BoardTest {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

}  // namespace gst_test

#endif
