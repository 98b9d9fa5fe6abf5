#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The texts of fetch failures that name what went wrong in the user's terms
// rather than libcurl's, and the kinds they fall into.
namespace mirelo {

struct FetchResult;

// Why a fetch failed, in the few kinds an administrator acts on.
enum class FailureKind {
    None,         // the fetch did not fail
    Dns,          // the host's name does not resolve
    Refused,      // the host refused the connection
    Unreachable,  // no route to the host
    Reset,        // the connection broke while talking
    CutShort,     // the answer stopped before its end
    TimedOut,
    Tls,          // the TLS handshake failed
    Certificate,  // the server's certificate does not verify
    TooLarge,     // the answer's header is too large
    EmptyReply,   // the server closed the connection without an answer
    Redirects,    // too many redirects
    BadRedirect,  // a redirect to an address that is not fetched
    BadAddress,   // the address itself cannot be fetched
    BadContent,   // the body does not decode
    BadReply,     // the answer is not HTTP as it should be
    Proxy,        // the proxy failed
    Other,
};

// The kind a failed fetch was given; None when it succeeded.
FailureKind failureKindOf(const FetchResult &result);

// The kind of a libcurl failure. curlCode: libcurl's CURLcode; osErrno: the
// system's error behind it, 0 when none; headersEnded as for
// transferFailureMessage().
FailureKind failureKindOfTransfer(int curlCode, int osErrno, bool headersEnded);

// The kind's name as the user reads it (Chinese); empty for None.
QString failureKindName(FailureKind kind);
// The kind's stable English code, as machine-read files carry it ("dns",
// "timeout", ...); empty for None.
QString failureKindCode(FailureKind kind);
// The kind of a code failureKindCode() gave; Other for an unknown code,
// None for an empty one.
FailureKind failureKindFromCode(QStringView code);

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
