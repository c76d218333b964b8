#pragma once

#include <string>
#include <vector>

#include "os/ScsiPassThrough.h"

namespace kxt::os {

// A layer of the request stack: everything it does not override goes to the layer
// below it unchanged.
class ForwardingPassThrough : public ScsiPassThrough {
public:
    explicit ForwardingPassThrough(ScsiPassThrough& below) : below_(below) {}

    OpenResult Open(const DevicePath& path, ShareMode mode) override { return below_.Open(path, mode); }
    std::vector<DevicePath> PermissionDenials() const override { return below_.PermissionDenials(); }
    std::vector<RefusedPath> AuthorisationRefusals() const override {
        return below_.AuthorisationRefusals();
    }
    Result RaiseToUpdateRights() override { return below_.RaiseToUpdateRights(); }
    void BeginOperation() override { below_.BeginOperation(); }
    bool Emulated() const override { return below_.Emulated(); }
    std::string PermissionAdvice() const override { return below_.PermissionAdvice(); }

protected:
    ScsiPassThrough& Below() const { return below_; }

private:
    ScsiPassThrough& below_;
};

}  // namespace kxt::os
