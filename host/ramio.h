/*
 * ramio.h - the interface of a RAM-file module ("dudired").
 *
 * The driver loads the module for names that begin with "mem:" and asks it
 * for its I/O set through one of two exports, tried in this order. Each
 * takes no argument and returns the module's QorIOFns, whose version says
 * whether its functions take narrow (3) or wide (4) names; null means the
 * module has no set (yet).
 */
#ifndef QORPNG_RAMIO_H
#define QORPNG_RAMIO_H

#include <qorpng/qorpng.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORIO_RAM_EXPORT_W "RIOGetIOFuncsW"
#define QORIO_RAM_EXPORT "RIOGetIOFuncs"

typedef const QorIOFns *(*RIOGetIOFuncsFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QORPNG_RAMIO_H */
