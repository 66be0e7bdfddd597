#include "sibling.h"

#include <dlfcn.h>

#include <cstring>

#include "../common/heap.h"

namespace tavik::platform {
namespace {

constexpr const char* kPelk = "libpelk.so";
constexpr const char* kPelkIo = "libpelkio.so";

// The folder of the object that holds this code (libtavik.so), with a
// trailing slash: `length` bytes of `path` (0 when it cannot be told).
struct OwnFolder {
    const char* path = nullptr;
    std::size_t length = 0;
};

OwnFolder FindOwnFolder() noexcept {
    Dl_info info{};
    static_assert(sizeof(&FindOwnFolder) == sizeof(void*));
    if (::dladdr(reinterpret_cast<const void*>(&FindOwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (slash == nullptr) return {};
    return {info.dli_fname, static_cast<std::size_t>(slash - info.dli_fname) + 1};
}

// Opens `name` from the folder first, then from the loader's search path;
// `found` tells whether the process had it loaded already. False when no
// memory was left for the path.
bool Open(const OwnFolder& folder, const char* name, void*& h, bool& found) noexcept {
    const std::size_t nameLength = std::strlen(name);
    HeapArray<char> beside = HeapArray<char>::Allocate(folder.length + nameLength + 1);
    if (!beside.ok()) return false;
    if (folder.length > 0) std::memcpy(beside.data(), folder.path, folder.length);
    std::memcpy(beside.data() + folder.length, name, nameLength + 1);
    h = nullptr;
    if (folder.length > 0) h = ::dlopen(beside.data(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    found = h != nullptr;
    if (!h && folder.length > 0) h = ::dlopen(beside.data(), RTLD_NOW | RTLD_LOCAL);
    if (!h) h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return true;
}

}  // namespace

PelkBinding::~PelkBinding() {
    for (Handle* h : {&pelk_, &pelkIo_}) {
        if (h->handle && (h->found || !bound_)) ::dlclose(h->handle);
    }
}

TavikResult PelkBinding::Bind() noexcept {
    const OwnFolder folder = FindOwnFolder();
    if (!Open(folder, kPelk, pelk_.handle, pelk_.found)) return TAVIK_E_LOAD_LIBRARY;
    if (pelk_.handle && !Open(folder, kPelkIo, pelkIo_.handle, pelkIo_.found)) return TAVIK_E_LOAD_LIBRARY;
    if (!pelk_.handle || !pelkIo_.handle) return TAVIK_E_LOAD_LIBRARY;
    PelkFunctions f;
    f.open = reinterpret_cast<PelkFileOpenFn>(::dlsym(pelk_.handle, "Pelk_FileOpen"));
    if (f.open) f.load = reinterpret_cast<PelkFileLoadFn>(::dlsym(pelkIo_.handle, "Pelk_FileLoad"));
    if (f.load) f.close = reinterpret_cast<PelkFileCloseFn>(::dlsym(pelk_.handle, "Pelk_FileClose"));
    if (!f.close) return TAVIK_E_GET_FUNCTION;
    functions_ = f;
    bound_ = true;
    return TAVIK_OK;
}

}  // namespace tavik::platform
