// The layout of the records that cross the library's interfaces, pinned for
// the two ABIs the library ships on. Callers in other languages (ctypes,
// hand-written bindings) mirror these records field by field, so a packed
// record, a reordered or widened field, or a changed alignment must show here
// before it reaches them.
//
// The expected values follow from the declared field types and each ABI's
// rules; they are written out rather than computed so that the compiler under
// test cannot agree with itself:
//   armhf (ARM EABI, hard float): Uint64/Int64 are 8-aligned, also inside
//     records; long and pointers are 4 bytes; enumerations are int-sized.
//   x86_64 (LP64): Uint64/Int64, long and pointers are 8 bytes and 8-aligned;
//     enumerations are int-sized.
// Every field starts at the next multiple of its alignment after the one
// before it; a record's size is rounded up to its largest field alignment.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "common.h"
#include "lentix_controller/inc/lentix_config_parser.h"

namespace {

#if defined(__arm__) && defined(__ARM_EABI__) && defined(__ARM_PCS_VFP)
#define LENTIX_PINNED_ABI "armhf"
#define ABI(armhf, x86_64) (armhf)
#elif defined(__x86_64__) && defined(__LP64__)
#define LENTIX_PINNED_ABI "x86_64"
#define ABI(armhf, x86_64) (x86_64)
#else
#define ABI(armhf, x86_64) (x86_64) /* unused: the tests skip */
#endif

void skipUnlessPinned() {
#ifndef LENTIX_PINNED_ABI
    GTEST_SKIP() << "record layouts are pinned for armhf (ARM EABI, hard float) and x86_64 "
                    "only; this build targets another ABI";
#endif
}

/* One field: as the compiler laid it out, and as the ABI's rules place it. */
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    bool declaredType; /* the member has the type its record declares */
    size_t expectedOffset;
    size_t expectedSize;
};

// clang-format off
#define FIELD(Record, member, Type, expectedOffset, expectedSize)                             \
    Field {                                                                                   \
        #member, offsetof(Record, member), sizeof(Record::member),                            \
            std::is_same_v<decltype(Record::member), Type>, expectedOffset, expectedSize      \
    }
// clang-format on

/* A record: its fields in declared order, its size and alignment. */
struct Layout {
    size_t size;
    size_t align;
    size_t expectedSize;
    size_t expectedAlign;
    std::vector<Field> fields;
};

void expectLayout(const Layout& layout) {
    EXPECT_EQ(layout.size, layout.expectedSize) << "sizeof";
    EXPECT_EQ(layout.align, layout.expectedAlign) << "alignof";
    for (const Field& f : layout.fields) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.declaredType) << "the field's type changed";
        EXPECT_EQ(f.offset, f.expectedOffset) << "offsetof";
        EXPECT_EQ(f.size, f.expectedSize) << "sizeof";
    }
}

TEST(AbiLayout, ThePremisesOfTheLayouts) {
    skipUnlessPinned();
    struct Fact {
        const char* what;
        size_t value;
        size_t expected;
    };
    const Fact facts[] = {
        {"sizeof(long)", sizeof(long), ABI(4u, 8u)},
        {"sizeof(void*)", sizeof(void*), ABI(4u, 8u)},
        {"alignof(void*)", alignof(void*), ABI(4u, 8u)},
        {"sizeof(size_t)", sizeof(size_t), ABI(4u, 8u)},
        {"alignof(Uint64)", alignof(Uint64), 8},
        {"alignof(Int64)", alignof(Int64), 8},
        {"sizeof(i2c_mode)", sizeof(i2c_mode), 4},
        {"sizeof(format_mode)", sizeof(format_mode), 4},
        {"sizeof(BOOL)", sizeof(BOOL), 4},
    };
    for (const Fact& fact : facts) EXPECT_EQ(fact.value, fact.expected) << fact.what;
}

TEST(AbiLayout, LentixCfg) {
    skipUnlessPinned();
    expectLayout({sizeof(LentixCfg),
                  alignof(LentixCfg),
                  44,
                  4,
                  {
                      FIELD(LentixCfg, u32CameraType, Uint32, 0, 4),
                      FIELD(LentixCfg, u16Vid, Uint16, 4, 2),
                      FIELD(LentixCfg, u32Width, Uint32, 8, 4),
                      FIELD(LentixCfg, u32Height, Uint32, 12, 4),
                      FIELD(LentixCfg, u8PixelBytes, Uint8, 16, 1),
                      FIELD(LentixCfg, u8PixelBits, Uint8, 17, 1),
                      FIELD(LentixCfg, u32I2cAddr, Uint32, 20, 4),
                      FIELD(LentixCfg, u32Size, Uint32, 24, 4),
                      FIELD(LentixCfg, usbType, Uint8, 28, 1),
                      FIELD(LentixCfg, emI2cMode, i2c_mode, 32, 4),
                      FIELD(LentixCfg, emImageFmtMode, format_mode, 36, 4),
                      FIELD(LentixCfg, u32TransLvl, Uint32, 40, 4),
                  }});
}

TEST(AbiLayout, LentixOutData) {
    skipUnlessPinned();
    // The timestamp is 8-aligned on both ABIs; on armhf the 4-byte data
    // pointer is followed by 4 bytes of tail padding.
    expectLayout({sizeof(LentixOutData),
                  alignof(LentixOutData),
                  64,
                  8,
                  {
                      FIELD(LentixOutData, stImagePara, LentixCfg, 0, 44),
                      FIELD(LentixOutData, u64Time, Uint64, 48, 8),
                      FIELD(LentixOutData, pu8ImageData, Uint8*, 56, ABI(4u, 8u)),
                  }});
}

TEST(AbiLayout, LentixIndexinfo) {
    skipUnlessPinned();
    expectLayout({sizeof(LentixIndexinfo),
                  alignof(LentixIndexinfo),
                  17,
                  1,
                  {
                      FIELD(LentixIndexinfo, u8UsbIndex, Uint8, 0, 1),
                      FIELD(LentixIndexinfo, u8SerialNum, Uint8[16], 1, 16),
                  }});
}

TEST(AbiLayout, Control) {
    skipUnlessPinned();
    // `def` follows the 4-byte `step` at the next multiple of 8 on both ABIs
    // (armhf EABI aligns 64-bit fields to 8 inside records); `code` follows
    // the two 128-byte texts at 292, which suits a 4-byte pointer but is
    // padded to 296 for an 8-byte one.
    expectLayout({sizeof(Control),
                  alignof(Control),
                  ABI(296u, 304u),
                  8,
                  {
                      FIELD(Control, min, int64_t, 0, 8),
                      FIELD(Control, max, int64_t, 8, 8),
                      FIELD(Control, step, int32_t, 16, 4),
                      FIELD(Control, def, int64_t, 24, 8),
                      FIELD(Control, flags, uint32_t, 32, 4),
                      FIELD(Control, name, char[LENTIX_CONTROL_TEXT_LEN], 36, 128),
                      FIELD(Control, func, char[LENTIX_CONTROL_TEXT_LEN], 164, 128),
                      FIELD(Control, code, const char*, ABI(292u, 296u), ABI(4u, 8u)),
                  }});
}

TEST(AbiLayout, RecordsArePlainCData) {
    // offsetof and field-by-field mirrors in other languages need standard
    // layout; copying frame records by value needs trivial copies.
    EXPECT_TRUE(std::is_standard_layout_v<LentixCfg>);
    EXPECT_TRUE(std::is_standard_layout_v<LentixOutData>);
    EXPECT_TRUE(std::is_standard_layout_v<LentixIndexinfo>);
    EXPECT_TRUE(std::is_standard_layout_v<Control>);
    EXPECT_TRUE(std::is_trivially_copyable_v<LentixCfg>);
    EXPECT_TRUE(std::is_trivially_copyable_v<LentixOutData>);
    EXPECT_TRUE(std::is_trivially_copyable_v<LentixIndexinfo>);
    EXPECT_TRUE(std::is_trivially_copyable_v<Control>);
}

}  // namespace
