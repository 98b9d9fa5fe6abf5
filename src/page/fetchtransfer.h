#pragma once

namespace mirelo {

// What FetchClient tells the owner of a transfer (set as the handle's
// CURLOPT_PRIVATE) when the transfer has ended.
class FetchTransfer
{
public:
    virtual void transferDone(int curlCode) = 0;

protected:
    ~FetchTransfer() = default;
};

} // namespace mirelo
