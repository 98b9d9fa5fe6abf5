#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The texts of fetch failures that name what went wrong in the user's terms
// rather than libcurl's.
namespace mirelo {

// libcurl takes no longer address.
constexpr qsizetype MaxAddressBytes = 8000000;

// "invalid address "…": why", naming the address as it was typed: an
// invalid QUrl keeps it only in its error text.
QString invalidAddressMessage(const QUrl &url);

// "address too long: … bytes, at most …".
QString addressTooLongMessage(qsizetype bytes);

// Why a transfer failed. curlCode: libcurl's CURLcode; curlText: its own
// text of it, may be empty; headersEnded: the answer's headers had all come.
QString transferFailureMessage(int curlCode, const char *curlText, bool headersEnded);

} // namespace mirelo
