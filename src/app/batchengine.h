#pragma once

#include <QObject>

namespace mirelo {

class BatchHost;

enum class QueryCommand { Title, Keywords, Description, All };

// Runs one batch at a time over the host's URL list, driven by the event loop.
class BatchEngine final : public QObject
{
    Q_OBJECT
public:
    explicit BatchEngine(BatchHost &host, QObject *parent = nullptr);
    ~BatchEngine() override;

    // Requests in flight at once (1 gives the strict one-at-a-time run).
    void setMaxInFlight(int count);

    // Starts a batch of the command; returns at once. Refused (false) while
    // a batch runs.
    bool start(QueryCommand command);
    bool isRunning() const;

    // The stop button: sets StopRequested through the host and cancels the
    // fetches ahead; the batch stops at its next entry.
    void requestStop();

signals:
    void runningChanged(bool running);
    void finished();

private:
    class Private;
    Private *d;
};

} // namespace mirelo
