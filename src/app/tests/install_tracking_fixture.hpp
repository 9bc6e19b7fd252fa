#pragma once
// The wizard on its progress page, following an install through its handle.

#include "app_fixture.hpp"

#include <functional>

namespace install_tracking_test {

using app::Msg;
using app::Page;
using apptest::WizardTest;

class Tracking : public WizardTest {
protected:
    app::InstallerApp on_progress(apptest::Scenario s = {}) {
        auto a = make(s);
        a.update(Msg::SelectDisk{0});
        a.begin_install();
        settle(a); // the plan check's worker
        EXPECT_EQ(a.page, Page::Progress);
        return a;
    }
    void write(std::function<void(install::InstallSnapshot&)> f) { fx->last_handle->update(f); }
};

} // namespace install_tracking_test
