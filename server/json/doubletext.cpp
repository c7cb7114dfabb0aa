#include "server/json/doubletext.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace rnf::server {

namespace {

// Values below this in magnitude have at most 15 significant digits as cents, and two texts of at most 15
// significant digits never read back as the same double: the cents' digits are then the shortest text.
constexpr double kCentsBound = 1e13;

// The text of cents/100, or null where std::to_chars would choose the exponent form (a whole number ending in
// more zeros than "1e+05" or "1.2e+06" spend).
char* writeCents(char* out, std::int64_t cents) {
    char digits[20];
    char* first = digits + sizeof digits;
    std::uint64_t magnitude = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    const auto fraction = static_cast<unsigned>(magnitude % 100);
    magnitude /= 100;
    if (fraction == 0 && magnitude != 0) {
        int zeros = 0;
        int significant = 0;
        for (std::uint64_t rest = magnitude; rest != 0; rest /= 10)
            (significant == 0 && rest % 10 == 0 ? zeros : significant)++;
        // Plain "d…d000" against "d.d…de+XX": the plain form wins ties.
        if (zeros > 4 + (significant > 1 ? 1 : 0))
            return nullptr;
    }
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (cents < 0)
        *out++ = '-';
    for (; first != digits + sizeof digits; ++first)
        *out++ = *first;
    if (fraction != 0) {
        *out++ = '.';
        *out++ = static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            *out++ = static_cast<char>('0' + fraction % 10);
    }
    return out;
}

}  // namespace

char* writeDouble(char* out, double value) {
    if (value > -kCentsBound && value < kCentsBound) {
        const double scaled = value * 100.0;
        const auto cents = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        // Exactly the double nearest to cents/100 (the division rounds once), and not -0, which reads "-0".
        if (static_cast<double>(cents) / 100.0 == value && (cents != 0 || !std::signbit(value)))
            if (char* end = writeCents(out, cents))
                return end;
    }
    return std::to_chars(out, out + kDoubleTextSize, value).ptr;
}

}  // namespace rnf::server
