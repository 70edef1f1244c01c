#include "host/sdl/sdl_api.h"

#include <dlfcn.h>

namespace host {
namespace {

std::string LastLoaderError(const char* fallback) {
    const char* message = dlerror();
    return message != nullptr ? message : fallback;
}

template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& error) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = LastLoaderError(name);
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::shared_ptr<const SdlApi> SdlApi::Load(std::string& error, const char* library) {
    // RTLD_NODELETE keeps the code mapped after the dlclose below, which only
    // gives back this call's reference; a second Load finds it already there.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        error = LastLoaderError(library);
        return nullptr;
    }
    auto api = std::make_shared<SdlApi>();
    bool found = true;
#define ZINDELOR_SDL_FIND(name) found = found && Find(handle, #name, api->name, error);
    ZINDELOR_SDL_FUNCTIONS(ZINDELOR_SDL_FIND)
#undef ZINDELOR_SDL_FIND
    dlclose(handle);
    if (!found) {
        return nullptr;
    }
    return api;
}

}  // namespace host
