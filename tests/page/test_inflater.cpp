// Content codings undone: one or a list of them, gzip, zlib and raw deflate,
// and the same output however the compressed data is cut into pieces.

#include "inflater.h"
#include "testserver.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirelo;
using namespace mirelo::test;

namespace {

// The page is about four kilobytes of repeated text, so its compressed form is far smaller than
// its output, and a 7-byte output room forces many OutputFull rounds.
const QByteArray Page = "<html><head><title>Inflated</title></head><body>" + QByteArray("line of text\n").repeated(300)
        + "</body></html>";

// Holds what one decoding run produced: all the output gathered, the decoder's error text, and
// whether the last call reported End.
struct Decoded final
{
    QByteArray output;
    QString error;
    bool ended = false;
};

// Decodes wire cut at every step bytes, at most maxOutput bytes a call.
Decoded decodeInPieces(const QByteArrayList &headers, const QByteArray &wire, qsizetype step, qsizetype maxOutput)
{
    Decoded decoded;
    // When create refuses the headers the default Decoded comes back with error filled by create,
    // and with no output and ended false.
    const std::unique_ptr<ContentDecoder> decoder = ContentDecoder::create(headers, decoded.error);
    if (!decoder)
        return decoded;
    QByteArray out;
    // Feeding stops at the first End or error, so bytes after the stream's end, as in the trailing
    // junk row, are never passed to decode.
    for (qsizetype from = 0; from < wire.size() && !decoded.ended && decoded.error.isEmpty(); from += step) {
        QByteArrayView piece = QByteArrayView(wire).sliced(from, std::min(step, wire.size() - from));
        // decode is called again on the rest of the same piece while it answers OutputFull; any
        // other status moves on to the next piece.
        for (;;) {
            qsizetype consumed = 0;
            const ContentDecoder::Status status = decoder->decode(piece, maxOutput, out, consumed);
            // decode reports how many bytes of the piece it took, and slicing them off keeps the
            // next call from seeing them again.
            piece = piece.sliced(consumed);
            // out is added to output on every round, so each call must leave only its new bytes
            // there; holding more than maxOutput fails the run at once with its own message.
            if (out.size() > maxOutput)
                return {{}, u"made more than asked for"_s, false};
            decoded.output += out;
            if (status == ContentDecoder::Status::Error)
                decoded.error = decoder->errorString();
            // ended is overwritten each round, so it ends true only if the final call said End.
            decoded.ended = status == ContentDecoder::Status::End;
            if (status != ContentDecoder::Status::OutputFull)
                break;
        }
    }
    return decoded;
}

} // namespace

class TestInflater final : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void refusesCodings_data();
    void refusesCodings();
    void identityIsNothingToDo();
};

void TestInflater::decodes_data()
{
    QTest::addColumn<QByteArrayList>("headers"); // Content-Encoding values in the order received
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("error");

    QTest::newRow("gzip") << QByteArrayList{"gzip"} << gzipCompress(Page) << Page << QString();
    // Coding names are matched without regard to case, and x-gzip counts as gzip.
    QTest::newRow("x-gzip in capitals") << QByteArrayList{"X-GZIP"} << gzipCompress(Page) << Page << QString();
    QTest::newRow("deflate with a zlib header") << QByteArrayList{"deflate"} << deflateCompress(Page) << Page << QString();
    QTest::newRow("raw deflate") << QByteArrayList{"deflate"} << rawDeflateCompress(Page) << Page << QString();
    QTest::newRow("raw deflate of one byte") << QByteArrayList{"deflate"} << rawDeflateCompress("x") << QByteArray("x")
                                             << QString();
    // A list names codings in the order they were applied, so they are undone from last to first:
    // gzip wrapped around raw deflate is written deflate,gzip.
    QTest::newRow("gzip, gzip") << QByteArrayList{"gzip, gzip"} << gzipCompress(gzipCompress(Page)) << Page << QString();
    QTest::newRow("raw deflate, then gzip") << QByteArrayList{"deflate,gzip"} << gzipCompress(rawDeflateCompress(Page))
                                            << Page << QString();
    // identity in a list adds nothing to undo, leaving gzip alone.
    QTest::newRow("identity in the list") << QByteArrayList{"gzip, identity"} << gzipCompress(Page) << Page << QString();
    // Several Content-Encoding headers join into one list in the order received, and spaces around
    // a name are dropped.
    QTest::newRow("repeated headers, in order") << QByteArrayList{"deflate", " gzip "}
                                                << gzipCompress(deflateCompress(Page)) << Page << QString();
    QTest::newRow("data after the stream is not read")
            << QByteArrayList{"gzip"} << gzipCompress(Page) + "trailing junk" << Page << QString();

    QByteArray badCheck = gzipCompress(Page);
    // In a gzip stream the last eight bytes hold the CRC-32 and then the length, so flipping bits
    // in the byte eight from the end spoils the check while the data still inflates in full.
    badCheck[badCheck.size() - 8] = char(badCheck[badCheck.size() - 8] ^ 0x55);
    // Output decoded before a failure is kept, so the row expects the whole Page together with the
    // error.
    QTest::newRow("gzip check fails: the text before is kept")
            << QByteArrayList{"gzip"} << badCheck << Page << u"the body does not decompress: incorrect data check"_s;
    // With the broken stream wrapped in a second gzip, the inner coding's error comes out
    // unchanged.
    QTest::newRow("inner coding fails: the text before is kept")
            << QByteArrayList{"gzip, gzip"} << gzipCompress(badCheck) << Page
            << u"the body does not decompress: incorrect data check"_s;
    // Plain text under a gzip label fails at the header check before any output.
    QTest::newRow("not compressed at all") << QByteArrayList{"gzip"} << QByteArray("<title>plain</title>") << QByteArray()
                                           << u"the body does not decompress: incorrect header check"_s;
}

// Each row whole, cut at every place, and byte by byte with a small output
// room: every way gives the row's output and outcome.
void TestInflater::decodes()
{
    QFETCH(QByteArrayList, headers);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, output);
    QFETCH(QString, error);

    // One piece holding the whole wire, with a megabyte of room, is the reference run, and ended
    // must be true exactly when the row expects no error.
    const Decoded whole = decodeInPieces(headers, wire, wire.size(), 1 << 20);
    QCOMPARE(whole.error, error);
    QCOMPARE(whole.output, output);
    QCOMPARE(whole.ended, error.isEmpty());

    // Every later run must match the reference in error, output and ended, whatever the piece size
    // and the room.
    for (qsizetype step = 1; step <= wire.size(); ++step) {
        // A room of 7 bytes makes decode stop with OutputFull many times inside one piece, while
        // 4096 lets most pieces finish in a single call.
        for (const qsizetype room : {qsizetype(7), qsizetype(4096)}) {
            const Decoded cut = decodeInPieces(headers, wire, step, room);
            if (cut.error != error || cut.output != output || cut.ended != whole.ended)
                QFAIL(qPrintable(u"pieces of %1 bytes, room %2: \"%3\", %4 bytes"_s.arg(step).arg(room).arg(cut.error).arg(
                        cut.output.size())));
        }
        // From 65 on, the step grows by 38 each round (37 here plus the loop's increment), giving
        // 65, 103, 141 and so on.
        if (step > 64)
            step += 37; // past the headers, a few sizes are enough
    }
}

void TestInflater::refusesCodings_data()
{
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<QString>("error");

    // An unknown coding name is refused, and the message quotes it as written, without its
    // surrounding spaces.
    QTest::newRow("brotli") << QByteArrayList{"br"} << u"unknown content encoding \"br\""_s;
    QTest::newRow("known first, then unknown") << QByteArrayList{"gzip, compress"} << u"unknown content encoding \"compress\""_s;
    QTest::newRow("unknown in a repeated header") << QByteArrayList{"gzip", "zstd"} << u"unknown content encoding \"zstd\""_s;
    // Two headers of three gzips each make six codings, one more than the limit the message names.
    QTest::newRow("six codings") << QByteArrayList{"gzip, gzip, gzip", "gzip, gzip, gzip"}
                                 << u"more than 5 content encodings"_s;
}

void TestInflater::refusesCodings()
{
    QFETCH(QByteArrayList, headers);
    QFETCH(QString, error);

    QString reason;
    // Each refused list makes create return null with reason set.
    QVERIFY(!ContentDecoder::create(headers, reason));
    QCOMPARE(reason, error);
}

void TestInflater::identityIsNothingToDo()
{
    // reason starts filled to show that create clears it: identity and empty list entries leave no
    // coding, and a null decoder with an empty reason means there is nothing to undo.
    QString reason = u"left over"_s;
    QVERIFY(!ContentDecoder::create({"identity", " , "}, reason));
    QCOMPARE(reason, QString());
}

QTEST_GUILESS_MAIN(TestInflater)
#include "test_inflater.moc"
