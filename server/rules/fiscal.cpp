/*
 * Computes and checks the two modulo-11 check digits of CPF and CNPJ numbers; validation rebuilds
 * the number from its base and compares.
 */
#include "server/rules/fiscal.h"

#include <algorithm>
#include <stdexcept>

namespace rnf::server::rules {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The check digit of `digits` (a CPF or CNPJ prefix).
char checkDigit(std::string_view digits, bool cnpj) {
    int sum = 0;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        // CNPJ weights run 2 to 9 from the right and start over; CPF weights rise from 2 without
        // wrapping. For 123456789 the sum is 210, the rest 1, so the digit is 0.
        const int weight = cnpj ? 2 + (n - 1 - i) % 8 : n + 1 - i;
        sum += (digits[static_cast<std::size_t>(i)] - '0') * weight;
    }
    const int rest = sum % 11;
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

}  // namespace

std::string withCheckDigits(std::string_view base) {
    if (!allDigits(base) || (base.size() != 9 && base.size() != 12))
        throw std::invalid_argument("base de CPF/CNPJ deve ter 9 ou 12 dígitos");
    const bool cnpj = base.size() == 12;
    std::string number(base);
    number += checkDigit(number, cnpj);
    // The second digit also covers the first: 1234567890 sums to 255, rest 2, giving 9.
    number += checkDigit(number, cnpj);
    return number;
}

bool validCpfCnpj(std::string_view number) {
    if (!allDigits(number) || (number.size() != 11 && number.size() != 14))
        return false;
    // 11111111111 would pass the arithmetic below.
    if (std::all_of(number.begin(), number.end(), [&](char c) { return c == number[0]; }))
        return false;
    return withCheckDigits(number.substr(0, number.size() - 2)) == number;
}

}  // namespace rnf::server::rules
