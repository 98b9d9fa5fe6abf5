#pragma once

#include "batchengine.h"
#include "batchtesting.h"
#include "batchtext.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace mirelo::test {

// What a window does with a batch's signals, recorded: the list it keeps
// (an entry leaves it by the rule word for word), its captions, its
// messages (answered at once) and the files it opens. The settings are read
// whenever the engine asks.
class FakeHost final
{
public:
    QString list;
    bool manual = false;
    QString charset = QStringLiteral("gb2312");
    bool xls = false;

    QStringList listTexts; // every text the list was set to
    QStringList captions;
    QStringList messages;
    QStringList opened;
    // Runs after each list text set: the user acting while the batch yields.
    std::function<void(FakeHost &)> onListSet;

    void watch(BatchEngine &engine)
    {
        engine.setTurnSettings([this] { return TurnSettings{manual, charset, xls}; });
        QObject::connect(&engine, &BatchEngine::turnStarted, &engine, [this](qsizetype, const QString &entry) {
            setListText(withoutHeadEntry(commasToLineBreaks(list), entry));
        });
        QObject::connect(&engine, &BatchEngine::progress, &engine,
                         [this](qsizetype index, qsizetype total, const QString &entry) {
                             captions.append(progressCaption(total, index, entry));
                         });
        QObject::connect(&engine, &BatchEngine::refused, &engine,
                         [this](const BatchEnd &end) { messages.append(endMessage(end)); });
        QObject::connect(&engine, &BatchEngine::finished, &engine, [this](const BatchEnd &end) {
            messages.append(endMessage(end));
            if (end.outcome == BatchOutcome::Finished)
                setListText(QString());
            if (end.outcome == BatchOutcome::Finished || end.outcome == BatchOutcome::Stopped)
                captions.append(finalCaption(end.total, end.seconds));
            if (opensResultFile(end) && !xls)
                opened.append(end.resultFile);
        });
    }

    void setListText(const QString &text)
    {
        list = text;
        listTexts.append(text);
        if (onListSet)
            onListSet(*this);
    }
};

inline const QByteArray ShopPage =
        "<HTML><HEAD><TITLE>My Shop</TITLE><META NAME=\"Keywords\" CONTENT=\"Shoes, Bags\">"
        "<META NAME=\"Description\" CONTENT=\"Cheap shoes\"></HEAD><body>x</body></HTML>";

// A page answered only once the test server releases its path.
inline Route heldPage(const QByteArray &body = ShopPage)
{
    Route route;
    route.body = body;
    route.held = true;
    return route;
}

// The addresses written to a block-layout result file, in order.
inline QStringList writtenAddresses(const QString &path)
{
    QStringList addresses;
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("网址:")))
            addresses.append(line.mid(3));
    }
    return addresses;
}

// A batch engine over a FakeHost, fetching from a local test server and
// writing into a folder of its own; for the test classes of the batch.
class BatchFixture
{
protected:
    // For a test's init(): false when the folder or the server is missing.
    bool setUpBatch()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<TestHttpServer>();
        m_host = std::make_unique<FakeHost>();
        m_engine = std::make_unique<BatchEngine>();
        m_host->watch(*m_engine);
        m_outputDirectory = m_dir->path();
        return m_dir->isValid() && m_server->start();
    }

    void tearDownBatch()
    {
        m_engine.reset();
        m_host.reset();
        m_server.reset();
        m_dir.reset();
    }

    // Starts a batch of the command over the host's list.
    bool startBatch(QueryCommand command) { return m_engine->start({m_host->list, command, m_outputDirectory}); }

    // Runs a batch to its end; false when it did not start or end.
    bool runBatch(QueryCommand command)
    {
        QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
        if (!startBatch(command))
            return false;
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000); }();
        return finished.count() == 1;
    }

    QString at(const QString &path) const { return m_server->url(path).toString(); }
    // The address without its scheme, as a user types it.
    QString typed(const QString &path) const { return at(path).mid(7); }
    QString resultFile(bool xls = false) const { return QString::fromUtf8(readAll(todaysFile(m_dir->path(), xls))); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_outputDirectory;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<BatchEngine> m_engine;
};

} // namespace mirelo::test
