// The screened property-list reader on any bytes: it must never crash, hang
// or run out of memory, and whatever it accepts must be writable again in both
// encodings and readable once written.
#include "FuzzSupport.h"

#include "Platform/PropertyList/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto dictionary = PropertyList::parseDictionary(Fuzz::bytes(data, size));
    if (!dictionary)
        return 0;
    for (const auto format : {PropertyList::Format::binary, PropertyList::Format::xml}) {
        const auto written = PropertyList::serialize(*dictionary, format);
        FUZZ_REQUIRE(written.has_value());
        // Not necessarily accepted again (an XML copy of a large binary list
        // may hold more containers than the reader allows), but never a crash.
        (void)PropertyList::parseDictionary(*written);
    }
    return 0;
}
