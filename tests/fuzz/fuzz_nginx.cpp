// The nginx reader on a configuration tree made from the input (fuzzconfig.h).
#include "fuzzconfig.h"
#include "sitereaders.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto sites = mirelo::readNginxSites(fuzz::writeTree(data, size, u"nginx.conf"_s));
    static_cast<void>(sites);
    return 0;
}
