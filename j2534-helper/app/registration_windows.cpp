// On Windows the registrations are the registry entries below
// HKEY_CURRENT_USER, written with the running program's path.

#include "app/registration.h"
#include "platform/program_path.h"

Registrations& systemRegistrations() {
  static RegistryRegistrations registrations(systemRegistry(), [] { return programPath(); });
  return registrations;
}
