/*
 * Checks the CPF and CNPJ rules from both sides, judging whole numbers and completing bare stems
 * with their two check digits.
 */
#include "server/rules/fiscal.h"

#include <gtest/gtest.h>

using namespace rnf::server;

TEST(Fiscal, CheckDigitsOfCpfAndCnpj) {
    struct Case {
        const char* number;
        bool valid;
    };
    // Repeated digits satisfy the modulo 11 arithmetic, so they are listed as a refusal of their
    // own, beside punctuation and wrong lengths.
    const Case cases[] = {
        {"52998224725", true},     {"52998224724", false},
        {"11144477735", true},     {"11222333000181", true},
        {"11222333000180", false}, {"11111111111", false},
        {"00000000000000", false}, {"5299822472", false},
        {"529.982.247-25", false}, {"", false},
        {"1122233300018a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::validCpfCnpj(c.number), c.valid) << c.number;
    EXPECT_EQ(rules::withCheckDigits("529982247"), "52998224725");
    EXPECT_EQ(rules::withCheckDigits("112223330001"), "11222333000181");
    EXPECT_THROW(rules::withCheckDigits("12345"), std::invalid_argument);
}
