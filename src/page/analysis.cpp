#include "analysis.h"

namespace mirelo {

const QString &PageInfo::operator[](int index) const
{
    switch (index) {
    case 0:
        return title;
    case 1:
        return keywords;
    default:
        return description;
    }
}

} // namespace mirelo
