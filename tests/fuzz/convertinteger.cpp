// EditNumber's conversion of what the user typed: a value, or the 1-based place of the
// first fault. A decimal value converts back to the same text.
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "toolkit/lineinput.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::AsText(data, size);
    const IntegerConversion c = ConvertInteger(text);
    fuzz::Require(c.errorPosition >= 0 && static_cast<std::size_t>(c.errorPosition) <= size + 1);
    if (c.errorPosition != 0) {
        fuzz::Require(c.value == 0);
        return 0;
    }
    const bool plainDecimal = !text.empty() && text.find('$') == std::string::npos && text[0] != '+' &&
                              !(text.size() > 1 && text[text[0] == '-' ? 1 : 0] == '0') && text != "-0";
    if (plainDecimal) fuzz::Require(std::to_string(c.value) == text);
    return 0;
}
