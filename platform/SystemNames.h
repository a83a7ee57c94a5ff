#pragma once
// The computer's name and the name of the logged-on user, as start-up reports them. A name the
// system cannot supply is the empty string.

#include <string>

namespace crvnt {

std::string GetComputerNameText();
std::string GetLoggedOnUserName();

} // namespace crvnt
