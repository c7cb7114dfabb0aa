#pragma once
// Brazilian taxpayer numbers: CPF (11 digits) and CNPJ (14 digits) with their two check digits.

#include <string>
#include <string_view>

namespace rnf::server::rules {

// True for a CPF or CNPJ of digits only whose check digits are right (a run of one repeated digit is refused).
bool validCpfCnpj(std::string_view number);

// The base (9 digits for a CPF, 12 for a CNPJ) followed by its two check digits.
std::string withCheckDigits(std::string_view base);

}  // namespace rnf::server::rules
