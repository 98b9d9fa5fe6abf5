#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace mirelo {

// A header value as RFC 2047 encoded words ("=?UTF-8?B?...?="), each at most
// 75 characters and cut between characters, separated by spaces on one line.
QByteArray encodedWords(const QString &text);

// A mail for "sendmail -t": To, Subject (encoded words), MIME-Version,
// Content-Type text/plain in UTF-8, the body in base64, and Auto-Submitted.
// Lines end with LF, as sendmail reads them. to must be a plain address, as
// parseAlertTarget() gives: no header value holds CR or LF.
QByteArray mailMessage(const QString &to, const QString &subject, const QString &body);

// The sendmail program: "sendmail" on PATH, else /usr/sbin/sendmail or
// /usr/lib/sendmail; empty when there is none.
QString findSendmail();

// Hands the message to "SENDMAIL -t -oi" (recipients from its headers, a line
// of "." not its end), started without a shell. Nothing on success;
// otherwise why it failed. The program is stopped after timeout.
std::optional<QString> sendMail(const QByteArray &message, const QString &sendmail,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace mirelo
