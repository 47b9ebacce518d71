// lentixsrc: a live source of frames from a Lentix camera board.
//
// start() opens the board (CameraSession) and starts the library's stream;
// create() takes the next frame of the stream and hands it downstream, either
// wrapping its slot (zero copy, frame_memory.cpp) or copied into a buffer of
// the element's pool; the buffer gets the frame's recovered time as PTS on
// the pipeline clock, the frame's Unix time as a reference timestamp meta,
// the frame counter as offset, and DISCONT after lost frames.
//
// Frames taken before PLAYING: the stream runs from start() on (READY to
// PAUSED), and a live source pushes only in PLAYING, so the first frames of
// a run may be older than the pipeline's base time. They have no running
// time: they are dropped, counted as "early" (and "dropped") in the stats,
// and a line in the log (INFO) says how many.
//
// When the stream ends (the board unplugged, the transfers failed, or for
// idle-timeout only frames of a wrong length arrived) the element posts one
// error, the library's account of why no frame comes (for a wrong length,
// with the width, height and pixel-bytes that fit), and ends the stream:
// create() returns EOS, so that basesrc sends EOS downstream without an
// error of its own, and num-buffers pipelines and appsink readers return.
//
// Zero copy or copy. The store has six slots, one of them the library's
// work slot; a wrapped frame keeps its slot until downstream drops the
// buffer, and the library releases slots oldest first. So a frame is wrapped
// only while downstream gives frames back promptly:
//   - the first frames of a run are copied, and the pool counts how many
//     downstream keeps; a downstream that keeps more than kMaxWrapped
//     (an encoder's look-ahead, a queue) gets copies for the whole run;
//   - after that, frames are wrapped while fewer than kMaxWrapped wrapped
//     frames are out (a sink's last sample and the frame in flight);
//   - when wrapped frames are kept longer, those downstream is not reading
//     at that moment move off their slots (one copy each) and the run goes on
//     with copies.
// Capture runs in the library's capture thread and never waits for
// downstream.
#include "lentix_src.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera_session.h"
#include "code_names.h"
#include "copy_pool.h"
#include "frame_memory.h"
#include "frame_time.h"
#include "lentix_caps.h"
#include "word_enums.h"

// The category object itself is set up by GST_DEBUG_CATEGORY_INIT in gst_lentix_src_init's class
// counterpart, gst_lentix_src_class_init. Defining GST_CAT_DEFAULT to it makes the plain
// GST_INFO_OBJECT calls below log under "lentixsrc".
GST_DEBUG_CATEGORY_STATIC(lentix_src_debug);
#define GST_CAT_DEFAULT lentix_src_debug

namespace {

/* Wrapped frames downstream may keep before the element copies instead. */
constexpr guint kMaxWrapped = 2;
/* Frames copied at the start of a run to learn how many downstream keeps. */
constexpr guint kProbeFrames = 4;
/* Slots that held frames may take before idle wrapped frames are moved off. */
constexpr guint kMaxSpan = 3;
/* How long create() waits before it looks at the stream's counts again. */
constexpr Int32 kWaitSliceMs = 500;
/* Warnings about dropped frames: at most one a second. */
constexpr GstClockTime kWarningInterval = GST_SECOND;

// How the frames of a run leave the element. srcStart picks Probing or Copying; wrapNext then
// moves Probing to ZeroCopy or Copying, and ZeroCopy to Copying. Nothing leaves Copying until the
// next srcStart, so a run switches at most twice and cannot swing back and forth.
enum class CopyMode { Probing, ZeroCopy, Copying };

enum {
    PROP_0,
    PROP_INDEX,
    PROP_SERIAL,
    PROP_WIDTH,
    PROP_HEIGHT,
    PROP_PIXEL_BYTES,
    PROP_PIXEL_BITS,
    PROP_FORMAT,
    PROP_TRANSFER_LEVEL,
    PROP_I2C_ADDRESS,
    PROP_I2C_MODE,
    PROP_TRIGGER,
    PROP_TIMEOUT,
    PROP_BYTE_ORDER,
    PROP_BAYER_PATTERN,
    PROP_FRAMERATE,
    PROP_ZERO_COPY,
    PROP_STATS,
    PROP_IDLE_TIMEOUT,
};

// Formats, register widths and trigger modes in the words of the lentix tool
// (word_enums.h): canonical first, the other spellings accepted.
GType formatType() {
    static GType type = 0;
    static const LentixWordDescription descriptions[] = {
        {FORMAT_MODE_RAW, "Raw sensor data (Bayer where bayer-pattern is set, else gray)"},
        {FORMAT_MODE_RGB, "RGB 5:6:5, 2 bytes a pixel"},
        {FORMAT_MODE_YUV, "YUV 4:2:2 (YUY2), 2 bytes a pixel"},
        {FORMAT_MODE_JPG, "JPEG"},
        {FORMAT_MODE_MON, "Monochrome"},
        {FORMAT_MODE_RAW_D, "Raw, two images a frame (twice the height)"},
        {FORMAT_MODE_MON_D, "Monochrome, two images a frame (twice the height)"},
        {0, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, lentix_register_word_enum("GstLentixFormat", LENTIX_WORDS_FORMAT,
                                                           descriptions));
    return type;
}

GType i2cModeType() {
    static GType type = 0;
    static const LentixWordDescription descriptions[] = {
        {I2C_MODE_8_8, "8-bit address, 8-bit value"},   {I2C_MODE_8_16, "8-bit address, 16-bit value"},
        {I2C_MODE_16_8, "16-bit address, 8-bit value"}, {I2C_MODE_16_16, "16-bit address, 16-bit value"},
        {I2C_MODE_16_32, "16-bit address, 32-bit value"}, {0, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, lentix_register_word_enum("GstLentixI2cMode",
                                                           LENTIX_WORDS_I2C_MODE, descriptions));
    return type;
}

static_assert(int(LENTIX_TRIGGER_NONE) == LENTIX_TRIGGERED_NONE &&
                  int(LENTIX_TRIGGER_SOFT) == LENTIX_TRIGGERED_SOFT &&
                  int(LENTIX_TRIGGER_EXTERNAL) == LENTIX_TRIGGERED_EXTERNAL,
              "the session's trigger modes are the vocabulary's");

GType triggerType() {
    static GType type = 0;
    static const LentixWordDescription descriptions[] = {
        {LENTIX_TRIGGER_NONE, "Continuous streaming"},
        {LENTIX_TRIGGER_SOFT, "One software-triggered frame per buffer"},
        {LENTIX_TRIGGER_EXTERNAL, "A frame whenever the trigger input fires"},
        {0, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, lentix_register_word_enum("GstLentixTrigger",
                                                           LENTIX_WORDS_TRIGGER, descriptions));
    return type;
}

GType byteOrderType() {
    static GType type = 0;
    static const GEnumValue values[] = {{LENTIX_BYTE_ORDER_LITTLE, "Little-endian", "little"},
                                        {LENTIX_BYTE_ORDER_BIG, "Big-endian", "big"},
                                        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstLentixByteOrder", values));
    return type;
}

static_assert(int(LENTIX_BAYER_NONE) == LENTIX_ORDER_NONE && int(LENTIX_BAYER_BGGR) == LENTIX_ORDER_BGGR &&
                  int(LENTIX_BAYER_GBRG) == LENTIX_ORDER_GBRG &&
                  int(LENTIX_BAYER_GRBG) == LENTIX_ORDER_GRBG &&
                  int(LENTIX_BAYER_RGGB) == LENTIX_ORDER_RGGB,
              "the caps' Bayer patterns are the vocabulary's orders");

// The orders' canonical words are the caps' own (video/x-bayer, format=rggb);
// the short forms rg, gr, gb, bg (and RG ..) are taken too.
GType bayerType() {
    static GType type = 0;
    static const LentixWordDescription descriptions[] = {
        {LENTIX_BAYER_NONE, "Not known: raw frames as gray"},
        {LENTIX_BAYER_BGGR, "BGGR"},
        {LENTIX_BAYER_GBRG, "GBRG"},
        {LENTIX_BAYER_GRBG, "GRBG"},
        {LENTIX_BAYER_RGGB, "RGGB"},
        {0, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, lentix_register_word_enum("GstLentixBayerPattern",
                                                           LENTIX_WORDS_BAYER, descriptions));
    return type;
}

}  // namespace

struct _GstLentixSrc {
    GstPushSrc parent;

    /* Properties (under the object lock). */
    guint index;
    gchar* serial;
    LentixStreamShape shape;
    guint pixelBits;
    guint transferLevel;
    guint i2cAddress;
    i2c_mode i2cMode;
    LentixTriggerMode trigger;
    guint timeoutMs;
    gboolean zeroCopy;
    guint idleTimeoutMs; /* 0: never */

    /* A run, from start() to stop(): the streaming thread's own (session is
     * set and cleared under the object lock, for the stats property). */
    CameraSession* session;
    GstBufferPool* pool;
    gsize frameBytes; /* 0: JPEG, any length up to frameCapacity */
    gsize frameCapacity;
    std::atomic<CopyMode> mode; /* written by the streaming thread, read by stats */
    guint probed;
    gboolean discont;
    guint64 reportedLengthErrors;
    guint64 reportedTimeouts;
    GstClockTime lastWarning;
    guint64 earlyUntold; /* early frames not yet told in the log */
    guint runIdleMs;     /* idle-timeout of this run */
    gint startErrorPosted; /* atomic: start() failed and posted its error */
    LentixStreamStats lastStream; /* the stream's counts at the end of the run (object lock) */
    gboolean counterKnown;
    guint32 lastCounter;
    guint64 counter; /* the frame counter, unwrapped */
    GstClockTime duration;
    gint usb3; /* atomic: the open board is on a USB 3 link (for the latency) */

    /* Counters for the stats property (atomic). */
    guint64 framesOut;
    guint64 framesWrapped;
    guint64 framesCopied;
    guint64 framesReclaimed;
    guint64 framesDropped;
    guint64 framesLost;
    guint64 framesEarly;
};

// Besides the type function, this macro defines gst_lentix_src_parent_class, through which
// srcQuery and finalize chain up, and it expects the class_init and init functions at the end of
// the file.
G_DEFINE_TYPE(GstLentixSrc, gst_lentix_src, GST_TYPE_PUSH_SRC)

namespace {

// GStreamer's caps for a reference timestamp counted from the Unix epoch. Downstream elements find
// the meta by these caps, so the string must stay exactly as it is.
GstStaticCaps unixTimestampCaps = GST_STATIC_CAPS("timestamp/x-unix");

// The counters are independent tallies, so relaxed order suffices. The compiler's atomic builtins
// work on plain guint64 fields, which suits an instance that is zero-filled and not constructed.
void addCount(guint64* counter, guint64 n = 1) {
    __atomic_add_fetch(counter, n, __ATOMIC_RELAXED);
}

guint64 readCount(const guint64* counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

// Reads several properties, so the caller must hold the object lock, as srcStart does. The
// structure is cleared first so that a field not assigned here reaches the library as zero and not
// as stack contents.
LentixCfg configOf(GstLentixSrc* self) {
    LentixCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.u32Width = self->shape.width;
    cfg.u32Height = self->shape.height;
    cfg.u8PixelBytes = self->shape.pixelBytes;
    cfg.u8PixelBits = (Uint8)self->pixelBits;
    cfg.u32I2cAddr = self->i2cAddress;
    cfg.emI2cMode = self->i2cMode;
    cfg.emImageFmtMode = self->shape.format;
    cfg.u32TransLvl = self->transferLevel;
    return cfg;
}

// Sorts a failed open into the GStreamer error codes an application can act on: no board is
// NOT_FOUND, a frame size or firmware that the board cannot serve is SETTINGS, and the rest is
// OPEN_READ. The session's message becomes the text for the user and its remedy the debug detail,
// except where no board was found.
void postOpenError(GstLentixSrc* self, const SessionError& e) {
    if (e.noBoard) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", e.message.c_str()),
                          ("connect a board, or choose one with index or serial (lentix list)"));
    } else if (e.code == USB_CAMERA_SIZE_EXCEED_ERROR ||
               e.code == USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", e.message.c_str()),
                          ("%s", e.remedy.c_str()));
    } else {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", e.message.c_str()),
                          ("%s", e.remedy.c_str()));
    }
}

/* start() failed and posted why: basesrc's own "failed to start" error
 * that follows would say less, a second time. */
void failStart(GstLentixSrc* self) {
    g_atomic_int_set(&self->startErrorPosted, 1);
}

/* The run's session with a reference of its own, or null (any thread). */
CameraSession* sessionOf(GstLentixSrc* self) {
    GST_OBJECT_LOCK(self);
    CameraSession* s = self->session;
    if (s != nullptr) s->ref();
    GST_OBJECT_UNLOCK(self);
    return s;
}

gboolean srcStart(GstBaseSrc* base) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    g_atomic_int_set(&self->startErrorPosted, 0);
    SessionConfig config;
    GST_OBJECT_LOCK(self);
    config.index = self->index;
    config.serial = self->serial != nullptr ? self->serial : "";
    config.cfg = configOf(self);
    config.trigger = self->trigger;
    const LentixStreamShape shape = self->shape;
    const gboolean zeroCopy = self->zeroCopy;
    const Uint32 idleMs = self->idleTimeoutMs == 0 ? LENTIX_STREAM_NO_IDLE : self->idleTimeoutMs;
    self->lastStream = LentixStreamStats{};
    self->runIdleMs = self->idleTimeoutMs;
    GST_OBJECT_UNLOCK(self);

    self->frameBytes = lentix_frame_bytes(shape);
    self->frameCapacity = lentix_frame_capacity(shape);
    self->duration = shape.fpsNum > 0
                         ? gst_util_uint64_scale_int(GST_SECOND, shape.fpsDen, shape.fpsNum)
                         : GST_CLOCK_TIME_NONE;
    self->mode =
        zeroCopy && config.trigger == LENTIX_TRIGGER_NONE ? CopyMode::Probing : CopyMode::Copying;
    self->probed = 0;
    self->discont = FALSE;
    self->reportedLengthErrors = 0;
    self->reportedTimeouts = 0;
    self->lastWarning = GST_CLOCK_TIME_NONE;
    self->earlyUntold = 0;
    self->counterKnown = FALSE;
    self->counter = 0;
    for (guint64* c : {&self->framesOut, &self->framesWrapped, &self->framesCopied,
                       &self->framesReclaimed, &self->framesDropped, &self->framesLost,
                       &self->framesEarly}) {
        __atomic_store_n(c, 0, __ATOMIC_RELAXED);
    }

    self->pool = lentix_copy_pool_new(self->frameCapacity);
    if (self->pool == nullptr) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                          ("no memory for frames of %zu bytes", self->frameCapacity), (nullptr));
        failStart(self);
        return FALSE;
    }
    SessionError error;
    CameraSession* session = CameraSession::open(config, &error);
    if (session == nullptr || !session->start(idleMs, &error)) {
        postOpenError(self, error);
        failStart(self);
        if (session != nullptr) {
            session->stop();
            session->unref();
        }
        gst_buffer_pool_set_active(self->pool, FALSE);
        gst_clear_object(&self->pool);
        return FALSE;
    }
    g_atomic_int_set(&self->usb3, session->linkIsUsb3());
    GST_OBJECT_LOCK(self);
    self->session = session;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "%s open", session->describe().c_str());
    return TRUE;
}

gboolean srcStop(GstBaseSrc* base) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    CameraSession* session = self->session;
    self->session = nullptr;
    GST_OBJECT_UNLOCK(self);
    if (session != nullptr) {
        session->stop();
        LentixStreamStats last;
        session->stats(&last);
        GST_OBJECT_LOCK(self);
        self->lastStream = last;
        GST_OBJECT_UNLOCK(self);
        session->unref();
    }
    if (self->pool != nullptr) {
        gst_buffer_pool_set_active(self->pool, FALSE);
        gst_clear_object(&self->pool);
    }
    return TRUE;
}

gboolean srcUnlock(GstBaseSrc* base) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    CameraSession* s = sessionOf(self);
    if (s != nullptr) {
        s->interrupt();
        s->unref();
    }
    return TRUE;
}

gboolean srcUnlockStop(GstBaseSrc* base) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    CameraSession* s = sessionOf(self);
    if (s != nullptr) {
        s->clearInterrupt();
        s->unref();
    }
    return TRUE;
}

/* Drops basesrc's fallback error after a failed start() that posted its own
 * (see failStart); every other message goes on. */
gboolean srcPostMessage(GstElement* element, GstMessage* message) {
    GstLentixSrc* self = GST_LENTIX_SRC(element);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR &&
        g_atomic_int_get(&self->startErrorPosted) != 0) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const bool fallback = error != nullptr && error->domain == GST_CORE_ERROR &&
                              error->code == GST_CORE_ERROR_STATE_CHANGE;
        if (error != nullptr) g_error_free(error);
        if (fallback && g_atomic_int_compare_and_exchange(&self->startErrorPosted, 1, 0)) {
            GST_DEBUG_OBJECT(self, "start failed: its error is posted already");
            gst_message_unref(message);
            return FALSE;
        }
    }
    return GST_ELEMENT_CLASS(gst_lentix_src_parent_class)->post_message(element, message);
}

// Answers from the properties alone, so caps are known before a board is open. A shape that cannot
// be described gives empty caps, which makes negotiation fail in the ordinary way where a null
// would not.
GstCaps* srcGetCaps(GstBaseSrc* base, GstCaps* filter) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    const LentixStreamShape shape = self->shape;
    GST_OBJECT_UNLOCK(self);
    GstCaps* caps = lentix_caps_for_shape(shape);
    if (caps == nullptr) caps = gst_caps_new_empty();
    if (filter != nullptr) {
        // The filter goes first and INTERSECT_FIRST keeps its order, so the caller's preference
        // among formats survives. The result is a new reference, which is why the unfiltered caps
        // are released next.
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// Handles only the latency query and passes the others to the parent class.
gboolean srcQuery(GstBaseSrc* base, GstQuery* query) {
    GstLentixSrc* self = GST_LENTIX_SRC(base);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
        return GST_BASE_SRC_CLASS(gst_lentix_src_parent_class)->query(base, query);
    }
    /* A frame is pushed once it has arrived whole: up to a frame interval
     * (33 ms where the rate is unknown) or the frame's transfer time,
     * whichever is longer, after its time, and some scheduling besides. The
     * transfer takes the frame's bytes at about 35 MB/s on a USB 2.0 link,
     * 350 MB/s on a USB 3 link (USB 2.0 until the board is open). The store
     * keeps at most five frames. */
    GST_OBJECT_LOCK(self);
    const LentixStreamShape shape = self->shape;
    GST_OBJECT_UNLOCK(self);
    const bool usb3 = g_atomic_int_get(&self->usb3) != 0;
    const GstClockTime interval =
        shape.fpsNum > 0 ? gst_util_uint64_scale_int(GST_SECOND, shape.fpsDen, shape.fpsNum)
                         : 33 * GST_MSECOND;
    // Bytes over bytes per second, scaled to nanoseconds. A frame of 307200 bytes takes about 8.8
    // ms at 35 MB/s, less than the 33 ms default interval; one of 4000000 bytes takes about 114 ms
    // and then decides the latency.
    const GstClockTime transfer = gst_util_uint64_scale(lentix_frame_capacity(shape), GST_SECOND,
                                                        usb3 ? 350000000 : 35000000);
    // With the default interval of 33 ms and a shorter transfer this gives 33 + 20 = 53 ms as the
    // minimum, and the maximum below becomes 53 + 5 x 33 = 218 ms. The first argument TRUE of the
    // answer says that the source is live.
    const GstClockTime min = MAX(interval, transfer) + 20 * GST_MSECOND;
    gst_query_set_latency(query, TRUE, min, min + 5 * interval);
    return TRUE;
}

/* How often the stream's capture steps ended with `code`. */
guint64 errorCount(const LentixStreamStats& st, Uint32 code) {
    for (Uint32 i = 0; i < st.u32ErrorKinds && i < LENTIX_STREAM_ERROR_KINDS; ++i) {
        if (st.astErrors[i].u32Code == code) return st.astErrors[i].u64Count;
    }
    return 0;
}

/* Warnings for frames the library dropped, at most once a second, from the
 * stream's counts. */
void reportCaptureTrouble(GstLentixSrc* self) {
    LentixStreamStats st;
    self->session->stats(&st);
    const guint64 lengths = st.u64WrongLengths;
    const guint64 timeouts = errorCount(st, USB_CAMERA_USB_TIMEOUT_ERROR);
    if (lengths == self->reportedLengthErrors && timeouts == self->reportedTimeouts) return;
    const GstClockTime at = g_get_monotonic_time() * GST_USECOND;
    if (GST_CLOCK_TIME_IS_VALID(self->lastWarning) && at - self->lastWarning < kWarningInterval)
        return;
    self->lastWarning = at;
    const char* board = self->session->describe().c_str();
    if (lengths != self->reportedLengthErrors) {
        GST_ELEMENT_WARNING(
            self, STREAM, DECODE,
            ("%s: %" G_GUINT64_FORMAT " frame(s) with a wrong length dropped "
             "(%" G_GUINT64_FORMAT " in all, the last of %u bytes where %u are expected): %s",
             board, lengths - self->reportedLengthErrors, lengths, st.u32LastWrongLength,
             st.u32ExpectedLength, lentix_code_described(USB_CAMERA_DATA_LEN_ERROR).c_str()),
            ("make width, height, pixel-bytes and format match the sensor's output"));
        self->reportedLengthErrors = lengths;
        self->discont = TRUE;
    }
    if (timeouts != self->reportedTimeouts) {
        GST_ELEMENT_WARNING(self, RESOURCE, READ,
                            ("%s: no data for 5 s: %s", board,
                             lentix_code_described(USB_CAMERA_USB_TIMEOUT_ERROR).c_str()),
                            ("check the sensor set-up and, in trigger mode, the trigger"));
        self->reportedTimeouts = timeouts;
    }
}

/* The element's properties that give frames of the length that arrived,
 * from the geometry the stream found to fit it; empty when none fits. */
std::string settingsThatFit(GstLentixSrc* self, const LentixStreamStats& st) {
    if (st.u32FitPixelBytes == 0) return "";
    GST_OBJECT_LOCK(self);
    const format_mode format = self->shape.format;
    GST_OBJECT_UNLOCK(self);
    /* The fit is of one image in the two-image formats, and of two bytes a
     * pixel first in RGB and YUV, as the configured format lays them out. */
    const Uint32 height = st.u32FitHeight;
    const Uint32 pixelBytes = st.u32FitPixelBytes;
    char text[160];
    if ((format == FORMAT_MODE_RGB || format == FORMAT_MODE_YUV) && st.u32FitPixelBytes == 2) {
        snprintf(text, sizeof text, "width=%u height=%u", st.u32FitWidth, height);
    } else if (format == FORMAT_MODE_RGB || format == FORMAT_MODE_YUV) {
        snprintf(text, sizeof text, "width=%u height=%u format=raw pixel-bytes=%u",
                 st.u32FitWidth, height, st.u32FitPixelBytes);
    } else {
        snprintf(text, sizeof text, "width=%u height=%u pixel-bytes=%u", st.u32FitWidth, height,
                 pixelBytes);
    }
    return text;
}

/* The stream ended: posts the one error that says why, and ends the stream
 * without basesrc's own error (it posts one for GST_FLOW_ERROR, none for
 * EOS, and sends EOS downstream for both). */
GstFlowReturn endStream(GstLentixSrc* self) {
    CameraSession* s = self->session;
    LentixStreamStats st;
    s->stats(&st);
    std::string why = s->reason();
    if (why.empty()) why = "the stream ended";
    const std::string board = s->describe();
    const std::string code =
        st.u32HaltCode != 0 ? lentix_code_described(st.u32HaltCode) : std::string("no code");
    switch (st.u32State) {
        case LENTIX_STREAM_WRONG_LENGTH: {
            const std::string fit = settingsThatFit(self, st);
            const std::string how =
                fit.empty() ? "make width, height, pixel-bytes and format match the sensor's output"
                            : "set " + fit + " on lentixsrc";
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                              ("%s: %s; %s", board.c_str(), why.c_str(), how.c_str()),
                              ("%s: only frames of a wrong length arrived for idle-timeout=%u ms",
                               code.c_str(), self->runIdleMs));
            break;
        }
        case LENTIX_STREAM_UNPLUGGED:
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s: %s", board.c_str(), why.c_str()),
                              ("%s: check the cable, the hub and the board's power, then start "
                               "the pipeline again",
                               code.c_str()));
            break;
        default:
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s: %s", board.c_str(), why.c_str()),
                              ("%s: check the cable and the board, then start the pipeline again",
                               code.c_str()));
            break;
    }
    return GST_FLOW_EOS;
}

/* Whether the frame has the length its format gives. */
gboolean lengthFits(GstLentixSrc* self, Uint32 len) {
    // A JPEG has no fixed length, so it is accepted from 1 byte up to the capacity. The upper
    // bound also protects the copy, since a pool buffer holds no more than that.
    if (self->frameBytes == 0) return len > 0 && len <= self->frameCapacity;
    return len == self->frameBytes;
}

// Returns a buffer owned by the caller, or null when the pool gives none. The data must already
// have passed lengthFits: gst_buffer_fill copies only what fits. The size is then cut to the
// frame's length, so that downstream does not read the unused rest of the buffer as JPEG data.
GstBuffer* copyFrame(GstLentixSrc* self, const guint8* data, gsize len) {
    GstBuffer* buf = nullptr;
    if (gst_buffer_pool_acquire_buffer(self->pool, &buf, nullptr) != GST_FLOW_OK) return nullptr;
    gst_buffer_fill(buf, 0, data, len);
    gst_buffer_set_size(buf, (gssize)len);
    addCount(&self->framesCopied);
    return buf;
}

/* Chooses zero copy or copy for the next frame (see the top of the file). */
gboolean wrapNext(GstLentixSrc* self) {
    CameraSession* s = self->session;
    switch (self->mode.load(std::memory_order_relaxed)) {
        case CopyMode::Copying:
            return FALSE;
        case CopyMode::Probing:
            if (lentix_copy_pool_outstanding(self->pool) > kMaxWrapped - 1) {
                GST_INFO_OBJECT(self, "downstream keeps frames: copying");
                self->mode.store(CopyMode::Copying, std::memory_order_relaxed);
            } else if (++self->probed > kProbeFrames) {
                GST_INFO_OBJECT(self, "downstream gives frames back: zero copy");
                self->mode.store(CopyMode::ZeroCopy, std::memory_order_relaxed);
                return TRUE;
            }
            return FALSE;
        case CopyMode::ZeroCopy:
            if (s->heldOnSlots() < kMaxWrapped && s->span() < kMaxSpan) return TRUE;
            {
                const guint moved = s->reclaimIdle();
                addCount(&self->framesReclaimed, moved);
                GST_INFO_OBJECT(
                    self, "downstream keeps wrapped frames (%u moved off their slots): copying",
                    moved);
            }
            self->mode.store(CopyMode::Copying, std::memory_order_relaxed);
            return FALSE;
    }
    return FALSE;
}

/* The frame's time as running time (PTS) in *pts: GST_CLOCK_TIME_NONE
 * without a clock; FALSE when the frame was taken before the pipeline's base
 * time (before PLAYING), which no running time stands for. */
gboolean runningTime(GstLentixSrc* self, const LentixFrameTime& t, GstClockTime* pts) {
    *pts = GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return TRUE;
    const GstClockTime at = lentix_clock_time_at(clock, t.s64MonotonicNs);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    gst_object_unref(clock);
    if (at < base) return FALSE;
    *pts = at - base;
    return TRUE;
}

void stampBuffer(GstLentixSrc* self, GstBuffer* buf, const LentixFrameTime& t, GstClockTime pts) {
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buf) = self->duration;
    if (t.s64RealtimeNs > 0) {
        GstCaps* unixCaps = gst_static_caps_get(&unixTimestampCaps);
        gst_buffer_add_reference_timestamp_meta(buf, unixCaps, (GstClockTime)t.s64RealtimeNs,
                                                GST_CLOCK_TIME_NONE);
        gst_caps_unref(unixCaps);
    }
    guint64 offset;
    if (t.u32HasCounter) {
        if (!self->counterKnown) {
            self->counter = t.u32Counter;
            self->counterKnown = TRUE;
        } else {
            self->counter += (guint16)(t.u32Counter - self->lastCounter);
        }
        self->lastCounter = t.u32Counter;
        offset = self->counter;
    } else {
        offset = t.u32Source != LENTIX_TIME_NONE && t.u64Sequence > 0 ? t.u64Sequence
                                                                      : readCount(&self->framesOut);
    }
    GST_BUFFER_OFFSET(buf) = offset;
    GST_BUFFER_OFFSET_END(buf) = offset + 1;
}

/* Frames lost just before this one, as the board's frame counter shows. */
gboolean lostBefore(GstLentixSrc* self, const LentixFrameTime& t) {
    if (t.u32Lost == 0) return FALSE;
    addCount(&self->framesLost, t.u32Lost);
    return TRUE;
}

GstFlowReturn createTriggered(GstLentixSrc* self, GstBuffer** out) {
    CameraSession* s = self->session;
    for (;;) {
        if (s->interrupted()) return GST_FLOW_FLUSHING;
        GstBuffer* buf = nullptr;
        if (gst_buffer_pool_acquire_buffer(self->pool, &buf, nullptr) != GST_FLOW_OK)
            return GST_FLOW_FLUSHING;
        GstMapInfo map;
        gst_buffer_map(buf, &map, GST_MAP_WRITE);
        gsize len = 0;
        LentixFrameTime t;
        GST_OBJECT_LOCK(self);
        const guint timeout = self->timeoutMs;
        GST_OBJECT_UNLOCK(self);
        const Uint32 rc = s->takeTriggered(timeout, map.data, map.size, &len, &t);
        gst_buffer_unmap(buf, &map);
        if (rc == USB_CAMERA_NO_ERROR && lengthFits(self, (Uint32)len)) {
            gst_buffer_set_size(buf, (gssize)len);
            GstClockTime pts = GST_CLOCK_TIME_NONE;
            runningTime(self, t, &pts);
            stampBuffer(self, buf, t, pts);
            addCount(&self->framesCopied);
            addCount(&self->framesOut);
            *out = buf;
            return GST_FLOW_OK;
        }
        gst_buffer_unref(buf);
        if (rc == USB_CAMERA_NO_ERROR) {
            addCount(&self->framesDropped);
            GST_ELEMENT_WARNING(
                self, STREAM, DECODE,
                ("%s: a triggered frame of %zu bytes, not %zu, dropped: %s", s->describe().c_str(),
                 len, self->frameBytes, lentix_code_described(USB_CAMERA_DATA_LEN_ERROR).c_str()),
                (nullptr));
            continue;
        }
        const bool noFrame =
            rc == USB_CAMERA_READ_EMPTY_ERROR || rc == USB_CAMERA_USB_TIMEOUT_ERROR;
        if (s->interrupted()) return GST_FLOW_FLUSHING;
        if (noFrame && self->trigger == LENTIX_TRIGGER_EXTERNAL) continue; /* wait for the input */
        if (noFrame) {
            GST_ELEMENT_ERROR(
                self, RESOURCE, READ,
                ("%s: no frame within %u ms of the software trigger: %s", s->describe().c_str(),
                 timeout, lentix_code_described(rc).c_str()),
                ("raise the timeout property, or check that the board takes triggers"));
        } else {
            GST_ELEMENT_ERROR(self, RESOURCE, READ,
                              ("%s: the triggered frame could not be taken: %s",
                               s->describe().c_str(), lentix_code_described(rc).c_str()),
                              ("check the cable and the board"));
        }
        return GST_FLOW_EOS; /* the error is posted: no second one from basesrc */
    }
}

/* Tells in the log how many frames from before PLAYING were dropped. */
void tellEarly(GstLentixSrc* self) {
    if (self->earlyUntold == 0) return;
    GST_INFO_OBJECT(self,
                    "%" G_GUINT64_FORMAT " frame(s) taken before PLAYING dropped: they have no "
                    "running time (stats: early)",
                    self->earlyUntold);
    self->earlyUntold = 0;
}

GstFlowReturn srcCreate(GstPushSrc* push, GstBuffer** out) {
    GstLentixSrc* self = GST_LENTIX_SRC(push);
    CameraSession* s = self->session;
    if (self->trigger != LENTIX_TRIGGER_NONE) return createTriggered(self, out);
    for (;;) {
        LentixStreamFrame frame;
        const Uint32 result = s->waitFrame(kWaitSliceMs, &frame);
        reportCaptureTrouble(self);
        if (result == LENTIX_WAIT_INTERRUPTED) return GST_FLOW_FLUSHING;
        if (result == LENTIX_WAIT_TIMEOUT) continue;
        if (result != LENTIX_WAIT_FRAME) {
            tellEarly(self);
            return endStream(self);
        }

        const LentixOutData* f = frame.pstFrame;
        const Uint32 len = f->stImagePara.u32Size;
        if (!lengthFits(self, len)) {
            /* A frame of another length (force read) cannot fill the caps. */
            s->release(frame.u64Ticket);
            addCount(&self->framesDropped);
            self->discont = TRUE;
            continue;
        }
        GstClockTime pts;
        if (!runningTime(self, frame.stTime, &pts)) {
            s->release(frame.u64Ticket);
            addCount(&self->framesDropped);
            addCount(&self->framesEarly);
            ++self->earlyUntold;
            continue;
        }
        tellEarly(self);
        GstBuffer* buf = nullptr;
        if (wrapNext(self)) {
            GstMemory* mem =
                lentix_frame_memory_new(s, frame.u64Ticket, f->pu8ImageData, len);
            if (s->holdWrapped(mem, frame.u64Ticket)) {
                buf = gst_buffer_new();
                gst_buffer_append_memory(buf, mem);
                addCount(&self->framesWrapped);
            } else {
                gst_memory_unref(mem); /* the ledger is full: a copy instead */
            }
        }
        if (buf == nullptr) {
            buf = copyFrame(self, f->pu8ImageData, len);
            s->release(frame.u64Ticket);
            if (buf == nullptr) return GST_FLOW_FLUSHING;
        }
        stampBuffer(self, buf, frame.stTime, pts);
        if (lostBefore(self, frame.stTime) || self->discont) {
            GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
            self->discont = FALSE;
        }
        addCount(&self->framesOut);
        *out = buf;
        return GST_FLOW_OK;
    }
}

GstStructure* statsOf(GstLentixSrc* self) {
    const char* mode = "copy";
    const CopyMode now = self->mode.load(std::memory_order_relaxed);
    if (now == CopyMode::ZeroCopy) mode = "zero-copy";
    if (now == CopyMode::Probing) mode = "probing";
    /* The stream's own counts: of the running stream, else as the last run
     * ended. */
    LentixStreamStats stream;
    CameraSession* s = sessionOf(self);
    if (s != nullptr) {
        s->stats(&stream);
        s->unref();
    } else {
        GST_OBJECT_LOCK(self);
        stream = self->lastStream;
        GST_OBJECT_UNLOCK(self);
    }
    return gst_structure_new(
        "lentixsrc-stats", "frames", G_TYPE_UINT64, readCount(&self->framesOut), "wrapped",
        G_TYPE_UINT64, readCount(&self->framesWrapped), "copied", G_TYPE_UINT64,
        readCount(&self->framesCopied), "reclaimed", G_TYPE_UINT64,
        readCount(&self->framesReclaimed), "dropped", G_TYPE_UINT64,
        readCount(&self->framesDropped), "early", G_TYPE_UINT64, readCount(&self->framesEarly),
        "lost", G_TYPE_UINT64, readCount(&self->framesLost), "overwritten", G_TYPE_UINT64,
        (guint64)stream.u64Overwritten, "wrong-lengths", G_TYPE_UINT64,
        (guint64)stream.u64WrongLengths, "mode", G_TYPE_STRING, mode, nullptr);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstLentixSrc* self = GST_LENTIX_SRC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_INDEX:
            self->index = g_value_get_uint(value);
            break;
        case PROP_SERIAL:
            g_free(self->serial);
            self->serial = g_value_dup_string(value);
            break;
        case PROP_WIDTH:
            self->shape.width = g_value_get_uint(value);
            break;
        case PROP_HEIGHT:
            self->shape.height = g_value_get_uint(value);
            break;
        case PROP_PIXEL_BYTES:
            self->shape.pixelBytes = (Uint8)g_value_get_uint(value);
            break;
        case PROP_PIXEL_BITS:
            self->pixelBits = g_value_get_uint(value);
            break;
        case PROP_FORMAT:
            self->shape.format = (format_mode)lentix_word_enum_value(g_value_get_enum(value));
            break;
        case PROP_TRANSFER_LEVEL:
            self->transferLevel = g_value_get_uint(value);
            break;
        case PROP_I2C_ADDRESS:
            self->i2cAddress = g_value_get_uint(value);
            break;
        case PROP_I2C_MODE:
            self->i2cMode = (i2c_mode)lentix_word_enum_value(g_value_get_enum(value));
            break;
        case PROP_TRIGGER:
            self->trigger = (LentixTriggerMode)lentix_word_enum_value(g_value_get_enum(value));
            break;
        case PROP_TIMEOUT:
            self->timeoutMs = g_value_get_uint(value);
            break;
        case PROP_BYTE_ORDER:
            self->shape.byteOrder = (LentixByteOrder)g_value_get_enum(value);
            break;
        case PROP_BAYER_PATTERN:
            self->shape.bayer = (LentixBayerPattern)lentix_word_enum_value(g_value_get_enum(value));
            break;
        case PROP_FRAMERATE:
            self->shape.fpsNum = gst_value_get_fraction_numerator(value);
            self->shape.fpsDen = gst_value_get_fraction_denominator(value);
            break;
        case PROP_ZERO_COPY:
            self->zeroCopy = g_value_get_boolean(value);
            break;
        case PROP_IDLE_TIMEOUT:
            self->idleTimeoutMs = g_value_get_uint(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstLentixSrc* self = GST_LENTIX_SRC(object);
    if (id == PROP_STATS) {
        g_value_take_boxed(value, statsOf(self));
        return;
    }
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_INDEX:
            g_value_set_uint(value, self->index);
            break;
        case PROP_SERIAL:
            g_value_set_string(value, self->serial);
            break;
        case PROP_WIDTH:
            g_value_set_uint(value, self->shape.width);
            break;
        case PROP_HEIGHT:
            g_value_set_uint(value, self->shape.height);
            break;
        case PROP_PIXEL_BYTES:
            g_value_set_uint(value, self->shape.pixelBytes);
            break;
        case PROP_PIXEL_BITS:
            g_value_set_uint(value, self->pixelBits);
            break;
        case PROP_FORMAT:
            g_value_set_enum(value, self->shape.format);
            break;
        case PROP_TRANSFER_LEVEL:
            g_value_set_uint(value, self->transferLevel);
            break;
        case PROP_I2C_ADDRESS:
            g_value_set_uint(value, self->i2cAddress);
            break;
        case PROP_I2C_MODE:
            g_value_set_enum(value, self->i2cMode);
            break;
        case PROP_TRIGGER:
            g_value_set_enum(value, self->trigger);
            break;
        case PROP_TIMEOUT:
            g_value_set_uint(value, self->timeoutMs);
            break;
        case PROP_BYTE_ORDER:
            g_value_set_enum(value, self->shape.byteOrder);
            break;
        case PROP_BAYER_PATTERN:
            g_value_set_enum(value, self->shape.bayer);
            break;
        case PROP_FRAMERATE:
            gst_value_set_fraction(value, self->shape.fpsNum, self->shape.fpsDen);
            break;
        case PROP_ZERO_COPY:
            g_value_set_boolean(value, self->zeroCopy);
            break;
        case PROP_IDLE_TIMEOUT:
            g_value_set_uint(value, self->idleTimeoutMs);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

// Frees only the serial, as srcStop has already released what belongs to a run. The parent's
// finalize must come last because it frees the rest of the instance.
void finalize(GObject* object) {
    GstLentixSrc* self = GST_LENTIX_SRC(object);
    g_free(self->serial);
    G_OBJECT_CLASS(gst_lentix_src_parent_class)->finalize(object);
}

// STATIC_STRINGS makes GObject keep the pointers to names and texts, so they must be literals.
// MUTABLE_READY tells applications to set these before the element leaves READY; it documents this
// and does not block a later write.
constexpr GParamFlags kRw =
    (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

void installUint(GObjectClass* klass, guint id, const char* name, const char* blurb, guint min,
                 guint max, guint def) {
    g_object_class_install_property(klass, id,
                                    g_param_spec_uint(name, name, blurb, min, max, def, kRw));
}

void installEnum(GObjectClass* klass, guint id, const char* name, const char* blurb, GType type,
                 gint def) {
    g_object_class_install_property(klass, id,
                                    g_param_spec_enum(name, name, blurb, type, def, kRw));
}

}  // namespace

static void gst_lentix_src_class_init(GstLentixSrcClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(lentix_src_debug, "lentixsrc", 0, "Lentix camera board source");

    gobject->set_property = setProperty;
    gobject->get_property = getProperty;
    gobject->finalize = finalize;

    installUint(gobject, PROP_INDEX, "index",
                "The board at this index of the board listing (lentix list)", 0, G_MAXUINT, 0);
    g_object_class_install_property(
        gobject, PROP_SERIAL,
        g_param_spec_string("serial", "serial",
                            "The board with this serial number (hex digits, missing ones 0); "
                            "chooses the board instead of index",
                            nullptr, kRw));
    installUint(gobject, PROP_WIDTH, "width", "Image width in pixels, as the sensor sends it", 1,
                65535, 640);
    installUint(gobject, PROP_HEIGHT, "height", "Image height in lines, as the sensor sends it", 1,
                65535, 480);
    installUint(gobject, PROP_PIXEL_BYTES, "pixel-bytes",
                "Bytes per pixel of raw and monochrome frames", 1, 2, 1);
    installUint(gobject, PROP_PIXEL_BITS, "pixel-bits",
                "Significant bits per pixel (stored by the board)", 1, 16, 8);
    installEnum(gobject, PROP_FORMAT, "format", "Image format that the board sends", formatType(),
                FORMAT_MODE_RAW);
    installUint(gobject, PROP_TRANSFER_LEVEL, "transfer-level",
                "USB transfer size: 0 = 131072 bytes, N = N x 2048 bytes", 0, 128, 0);
    installUint(gobject, PROP_I2C_ADDRESS, "i2c-address", "I2C device address of the sensor", 0,
                255, 0x30);
    installEnum(gobject, PROP_I2C_MODE, "i2c-mode",
                "Widths of the sensor's register addresses and values", i2cModeType(),
                I2C_MODE_16_16);
    installEnum(gobject, PROP_TRIGGER, "trigger",
                "Trigger mode (soft and external need a USB 2.0 board with a recent CPLD)",
                triggerType(), LENTIX_TRIGGER_NONE);
    installUint(
        gobject, PROP_TIMEOUT, "timeout",
        "Trigger modes: ms to wait for one frame (soft: an error after it; external: waits again)",
        1, 600000, 1500);
    installEnum(gobject, PROP_BYTE_ORDER, "byte-order", "Byte order of 16-bit samples",
                byteOrderType(), LENTIX_BYTE_ORDER_LITTLE);
    installEnum(gobject, PROP_BAYER_PATTERN, "bayer-pattern",
                "Colour filter order of the sensor for raw frames (video/x-bayer); none: gray",
                bayerType(), LENTIX_BAYER_NONE);
    g_object_class_install_property(
        gobject, PROP_FRAMERATE,
        gst_param_spec_fraction("framerate", "framerate",
                                "The board's frame rate where it is known (0/1: variable)", 0, 1,
                                G_MAXINT, 1, 0, 1, kRw));
    g_object_class_install_property(
        gobject, PROP_ZERO_COPY,
        g_param_spec_boolean(
            "zero-copy", "zero-copy",
            "Hand out frame store slots without copying while downstream gives them back "
            "promptly (copies otherwise)",
            TRUE, kRw));
    installUint(gobject, PROP_IDLE_TIMEOUT, "idle-timeout",
                "Continuous mode: ms that only frames of a wrong length may arrive before the "
                "stream ends with an error that says which width, height and pixel-bytes fit "
                "(0: never)",
                0, G_MAXUINT, LENTIX_STREAM_DEFAULT_IDLE_MS);
    g_object_class_install_property(
        gobject, PROP_STATS,
        g_param_spec_boxed(
            "stats", "stats",
            "Counters of this run: frames, wrapped, copied, reclaimed (moved off their "
            "slots), dropped, early (taken before PLAYING, dropped), lost (by the board's "
            "counter), overwritten (every slot held), wrong-lengths, mode",
            GST_TYPE_STRUCTURE, (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(
        element, "Lentix camera board source", "Source/Video",
        "Frames of a Lentix USB camera board. Frames taken before the pipeline is PLAYING "
        "have no running time and are dropped (stats: early); when the stream ends (board "
        "unplugged, only frames of a wrong length for idle-timeout) one error says why and "
        "the stream ends with EOS",
        "Lentix");
    GstCaps* caps = lentix_template_caps();
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    element->post_message = srcPostMessage;
    base->start = srcStart;
    base->stop = srcStop;
    base->unlock = srcUnlock;
    base->unlock_stop = srcUnlockStop;
    base->get_caps = srcGetCaps;
    base->query = srcQuery;
    push->create = srcCreate;

    gst_type_mark_as_plugin_api(formatType(), (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(i2cModeType(), (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(triggerType(), (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(byteOrderType(), (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(bayerType(), (GstPluginAPIFlags)0);
}

static void gst_lentix_src_init(GstLentixSrc* self) {
    self->shape.width = 640;
    self->shape.height = 480;
    self->shape.pixelBytes = 1;
    self->shape.format = FORMAT_MODE_RAW;
    self->shape.byteOrder = LENTIX_BYTE_ORDER_LITTLE;
    self->shape.bayer = LENTIX_BAYER_NONE;
    self->shape.fpsNum = 0;
    self->shape.fpsDen = 1;
    self->pixelBits = 8;
    self->i2cAddress = 0x30;
    self->i2cMode = I2C_MODE_16_16;
    self->trigger = LENTIX_TRIGGER_NONE;
    self->timeoutMs = 1500;
    self->zeroCopy = TRUE;
    self->idleTimeoutMs = LENTIX_STREAM_DEFAULT_IDLE_MS;
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
