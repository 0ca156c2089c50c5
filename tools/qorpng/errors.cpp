// errors.cpp - what the driver's error codes mean: the driver's own texts
// (QorPngErrorText), taken from the driver the program has loaded.
#include "errors.h"

#include <dlfcn.h>

#include <qorpng/qorpng.h>

namespace {

// The loaded driver's QorPngErrorText; null while no driver is loaded.
QorPngErrorTextFn DriverErrorText() {
    void *module = dlopen("libqorpng.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto text = reinterpret_cast<QorPngErrorTextFn>(dlsym(module, "QorPngErrorText"));
    dlclose(module);  // only the reference this lookup took
    return text;
}

}  // namespace

const char *ErrorMeaning(int32_t code) {
    QorPngErrorTextFn text = DriverErrorText();
    return text ? text(code) : "unknown error";
}
