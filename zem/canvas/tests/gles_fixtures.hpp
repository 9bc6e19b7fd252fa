#pragma once
// What the GLES canvas tests share: an environment variable set or removed
// for the life of a guard.

#include <zem/canvas/egl.hpp>
#include <zem/canvas/gles_canvas.hpp>
#include "gles_helpers.hpp"
#include <zem/canvas/software_canvas.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <zem/canvas/canvas.hpp>
#include <zem/text/system_fonts.hpp>
#include <zem/theme/gradient_lut.hpp>

namespace zem::gles_fixtures {

struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    explicit EnvGuard(const char* n) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
    }
    ~EnvGuard() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

} // namespace zem::gles_fixtures
