#pragma once

namespace mirelo {

// What FetchClient tells the owner of a transfer (set as the handle's
// CURLOPT_PRIVATE): that the transfer has ended, or that a transfer it
// paused may go on.
class FetchTransfer
{
public:
    virtual void transferDone(int curlCode) = 0;
    virtual void resume() = 0;

protected:
    ~FetchTransfer() = default;
};

} // namespace mirelo
