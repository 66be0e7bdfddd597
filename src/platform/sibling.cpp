#include "sibling.h"

#include <dlfcn.h>

#include <string>

namespace tavik::platform {
namespace {

constexpr const char* kPelk = "libpelk.so";
constexpr const char* kPelkIo = "libpelkio.so";

// The folder of the object that holds this code (libtavik.so), with a
// trailing slash; empty when it cannot be told.
std::string OwnFolder() {
    Dl_info info{};
    static_assert(sizeof(&OwnFolder) == sizeof(void*));
    if (::dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* Open(const std::string& folder, const char* name, bool& found) {
    const std::string beside = folder + name;
    void* h = nullptr;
    if (!folder.empty()) h = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    found = h != nullptr;
    if (!h && !folder.empty()) h = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return h;
}

}  // namespace

PelkBinding::~PelkBinding() {
    for (Handle* h : {&pelk_, &pelkIo_}) {
        if (h->handle && (h->found || !bound_)) ::dlclose(h->handle);
    }
}

TavikResult PelkBinding::Bind() noexcept {
    try {
        const std::string folder = OwnFolder();
        pelk_.handle = Open(folder, kPelk, pelk_.found);
        if (pelk_.handle) pelkIo_.handle = Open(folder, kPelkIo, pelkIo_.found);
        if (!pelk_.handle || !pelkIo_.handle) return TAVIK_E_LOAD_LIBRARY;
        PelkFunctions f;
        f.open = reinterpret_cast<PelkFileOpenFn>(::dlsym(pelk_.handle, "Pelk_FileOpen"));
        if (f.open) f.load = reinterpret_cast<PelkFileLoadFn>(::dlsym(pelkIo_.handle, "Pelk_FileLoad"));
        if (f.load) f.close = reinterpret_cast<PelkFileCloseFn>(::dlsym(pelk_.handle, "Pelk_FileClose"));
        if (!f.close) return TAVIK_E_GET_FUNCTION;
        functions_ = f;
        bound_ = true;
        return TAVIK_OK;
    } catch (...) {
        return TAVIK_E_LOAD_LIBRARY;
    }
}

}  // namespace tavik::platform
