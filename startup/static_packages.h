#pragma once

namespace vandrel {

// Makes the program's statically linked packages available to every interpreter of the process,
// in a fixed order; each is initialised later, per interpreter, by `load {} <name>`.
void registerStaticPackages();

}  // namespace vandrel
