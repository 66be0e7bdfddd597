// Run-time binding of the sibling file-access libraries libpelk.so and
// libpelkio.so. Each is taken as the process already has it loaded, else
// loaded from the folder of libtavik.so, else by name from the loader's
// search path (a bare name: never from the current folder). Libraries that
// a binding loads stay loaded once it succeeds; on a failure it releases
// what it loaded itself. A library that was found loaded is held for as long
// as the binding object lives, so its functions stay valid while in use.
#pragma once

#include "pelk_api.h"
#include "taviktyp.h"

namespace tavik::platform {

struct PelkFunctions {
    PelkFileOpenFn open = nullptr;
    PelkFileLoadFn load = nullptr;
    PelkFileCloseFn close = nullptr;
};

class PelkBinding {
public:
    PelkBinding() = default;
    PelkBinding(const PelkBinding&) = delete;
    PelkBinding& operator=(const PelkBinding&) = delete;
    ~PelkBinding();

    // TAVIK_E_LOAD_LIBRARY when a library is neither loaded nor loadable,
    // TAVIK_E_GET_FUNCTION when a function is missing (looked up in the
    // order Pelk_FileOpen, Pelk_FileLoad, Pelk_FileClose).
    [[nodiscard]] TavikResult Bind() noexcept;

    [[nodiscard]] const PelkFunctions& functions() const noexcept { return functions_; }

private:
    struct Handle {
        void* handle = nullptr;
        bool found = false;  // already loaded: our reference goes with the binding
    };
    Handle pelk_, pelkIo_;
    bool bound_ = false;
    PelkFunctions functions_;
};

}  // namespace tavik::platform
