// The text of a double: byte for byte what std::to_chars writes, whether the value is a whole number of cents
// (written from its cents) or not.
#include "server/json/doubletext.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

using rnf::server::kDoubleTextSize;
using rnf::server::writeDouble;

namespace {

std::string ours(double value) {
    char text[kDoubleTextSize];
    return std::string(text, writeDouble(text, value));
}

std::string library(double value) {
    char text[kDoubleTextSize];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Every cents value of the range money takes here, and the neighbours of its whole numbers (a double just off a
// whole number of cents must not be written as one).
TEST(DoubleText, EveryCentsValueFromMinus20000To100000IsWhatToCharsWrites) {
    std::int64_t differing = 0;
    std::string first;
    for (std::int64_t cents = -2000000; cents <= 10000000; ++cents) {
        const double value = static_cast<double>(cents) / 100.0;
        char text[kDoubleTextSize], expected[kDoubleTextSize];
        char* end = writeDouble(text, value);
        const char* expectedEnd = std::to_chars(expected, expected + sizeof expected, value).ptr;
        if (std::string_view(text, end) != std::string_view(expected, expectedEnd) && differing++ == 0)
            first = std::string(std::string_view(expected, expectedEnd)) + " written as " + std::string(text, end);
    }
    EXPECT_EQ(differing, 0) << "first: " << first;
}

TEST(DoubleText, ValuesBesideCentsAndAwkwardValuesAreWhatToCharsWrites) {
    const double cases[] = {
        0.0, -0.0, 0.01, -0.01, 0.1, 0.5, 0.05, 0.1 + 0.2, 1e-7, 1.2e20, 2.675, 1.005, 0.005, -0.005,
        // whole numbers where the exponent form is as short or shorter
        10000.0, 100000.0, -100000.0, 1200000.0, 12000000.0, 1000000.0, 1e12, 1.5e12, 120000000000.0,
        // at the bound and past it
        9999999999999.99, -9999999999999.99, 1e13, -1e13, 1e13 - 0.01, 1e15, 123456789012.0, 123456789012.34,
        9007199254740992.0, 9007199254740993.0,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        std::nextafter(0.01, 1.0), std::nextafter(0.01, 0.0), std::nextafter(1234.5, 2e3), std::nextafter(100.0, 0.0),
    };
    for (const double value : cases)
        EXPECT_EQ(ours(value), library(value)) << library(value);
}

// Random bit patterns (any finite double) and random cents with a few ulps added or taken.
TEST(DoubleText, RandomValuesAreWhatToCharsWrites) {
    std::mt19937_64 random(20261219);
    for (int i = 0; i < 200000; ++i) {
        const double any = std::bit_cast<double>(random());
        if (std::isfinite(any)) {
            ASSERT_EQ(ours(any), library(any)) << library(any);
        }
        const auto cents = static_cast<std::int64_t>(random() % 2000000000000000) - 1000000000000000;
        double near = static_cast<double>(cents) / 100.0;
        for (int step = static_cast<int>(random() % 5); step > 0; --step)
            near = std::nextafter(near, random() % 2 ? 1e300 : -1e300);
        ASSERT_EQ(ours(near), library(near)) << library(near);
    }
}

}  // namespace
