/*
 * Builds a plain-text UTF-8 mail and hands it to a local sendmail program. mailMessage() writes
 * the headers, with the subject as encodedWords() and the body as base64Lines(), so every byte of
 * the body part is ASCII. findSendmail() locates the program, and sendMail() runs it with the
 * message on standard input. sendMail() turns a failed start, a time-out, a crash or a non-zero
 * exit into a message.
 */
#include "mail.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// "=?UTF-8?B?" and "?=" around at most 45 bytes, which base64 makes 60.
constexpr qsizetype MaxWordBytes = 45;

// Only the To value passes through here; a CR or LF becomes a space, so the value cannot begin a
// header of its own.
QByteArray headerValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    // parseAlertTarget() lets no line break through; this keeps it so.
    value.replace('\r', ' ').replace('\n', ' ');
    return value;
}

QByteArray base64Lines(const QByteArray &data)
{
    // Lines of 76 base64 characters, each ended by LF; an empty body gives no lines at all.
    const QByteArray encoded = data.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + '\n';
    return lines;
}

} // namespace

QByteArray encodedWords(const QString &text)
{
    QList<QByteArray> words;
    QByteArray word;
    // Characters go whole into the current word, which is closed before it would pass 45 bytes. A
    // run of Chinese at 3 bytes each gives 15 characters per word: 60 base64 characters plus the
    // 12 of the wrapper, 72 in all.
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair stays in one word.
        const qsizetype length = text[at].isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(at, length).toUtf8();
        if (word.size() + bytes.size() > MaxWordBytes) {
            words << "=?UTF-8?B?" + word.toBase64() + "?=";
            word.clear();
        }
        word += bytes;
        at += length;
    }
    // An empty text still gives one encoded word with nothing inside, so the Subject header always
    // has a value.
    if (!word.isEmpty() || words.isEmpty())
        words << "=?UTF-8?B?" + word.toBase64() + "?=";
    // Decoders ignore the white space between adjacent encoded words, so the subject reads back
    // without the joining spaces.
    return words.join(' ');
}

QByteArray mailMessage(const QString &to, const QString &subject, const QString &body)
{
    QByteArray message;
    message += "To: " + headerValue(to) + '\n';
    message += "Subject: " + encodedWords(subject) + '\n';
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: text/plain; charset=UTF-8\n";
    message += "Content-Transfer-Encoding: base64\n";
    message += "Auto-Submitted: auto-generated\n";
    // The empty line ends the headers; with -t, sendmail takes the recipients from the To header
    // above.
    message += '\n';
    message += base64Lines(body.toUtf8());
    return message;
}

QString findSendmail()
{
    // PATH is searched first, so a sendmail found there wins over the fixed places.
    const QString onPath = QStandardPaths::findExecutable(u"sendmail"_s);
    if (!onPath.isEmpty())
        return onPath;
    for (const QString &path : {u"/usr/sbin/sendmail"_s, u"/usr/lib/sendmail"_s}) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

std::optional<QString> sendMail(const QByteArray &message, const QString &sendmail, std::chrono::milliseconds timeout)
{
    if (sendmail.isEmpty())
        return u"there is no sendmail on this machine (a mail transfer agent such as exim4, postfix or msmtp-mta installs it)"_s;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded and standard error kept apart, so only the program's complaints
    // can reach the failure message.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(sendmail, {u"-t"_s, u"-oi"_s});
    if (!process.waitForStarted(int(timeout.count())))
        return u"cannot start %1: %2"_s.arg(sendmail, process.errorString());
    process.write(message);
    // Closing the write channel gives sendmail the end of its input; with -oi a lone "." does not
    // end it, so without this the program would wait until the time-out.
    process.closeWriteChannel();
    // Starting and finishing each get the full timeout, so one call may take up to about twice
    // timeout.
    if (!process.waitForFinished(int(timeout.count()))) {
        // After a time-out the program is killed and waited for, so no child is left running when
        // the message returns.
        process.kill();
        process.waitForFinished();
        return u"%1 did not finish within %2 seconds"_s.arg(sendmail).arg(timeout.count() / 1000.0);
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return u"%1 crashed"_s.arg(sendmail);
    if (process.exitCode() != 0) {
        // Standard error, on one line and cut to 300 characters, is added to the message when
        // there is any.
        QString said = QString::fromLocal8Bit(process.readAllStandardError()).simplified();
        return u"%1 exited with status %2%3"_s.arg(sendmail).arg(process.exitCode())
                .arg(said.isEmpty() ? QString() : u": "_s + said.left(300));
    }
    return std::nullopt;
}

} // namespace mirelo
