// Modules of our own that are loaded when first needed, so that a start which never needs
// them never carries them (and the libraries behind them).
#pragma once

#include <QStringList>

// Where a module is looked for, in this order: beside the executable (the build tree), the
// installed library folder, then the loader's own search path.
QStringList ModuleCandidates(const char *module);

// An entry point of a module, loaded for good; none when the module or the name is missing
// (with the loader's reason in `error`). What an entry point makes belongs to the caller.
QFunctionPointer ModuleEntry(const char *module, const char *name, QString *error = nullptr);
