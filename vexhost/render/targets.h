// What render checks of the names it writes and the pack it finds, on the
// file system: the pack beside vexhost where none is named, and the outputs
// that exist and are not to be replaced without --force.
#pragma once

#include <string>

#include "render/render_error.h"

namespace vexhost {

// The one .sem file beside the running vexhost, into *pack; false with the
// error (exit code kRenderPackError) where there is none or several.
// `target` is the plugin or module asked for, for the message.
bool FindPackBesideVexhost(const std::string& target, std::string* pack, RenderError* error);

// Whether render may replace the output `target` without --force: a name
// that does not exist, or a regular file of the user's, writable, of one
// name; not a read-only file, one of another user, a file with other names
// (hard links, which would keep the old content) or a symbolic link (render
// would replace the link, not what it points to). False with the error
// (kRenderWriteError) that says what to do.
bool MayReplace(const std::string& target, RenderError* error);

// Whether the system lets the user replace `target` at all, --force or not:
// not another user's file in a folder whose sticky bit lets only the file's
// owner (and the folder's) replace it, where the move would fail at the end
// and leave the file's second link, which render could not remove either.
// False with the error (kRenderWriteError).
bool CanReplace(const std::string& target, RenderError* error);

}  // namespace vexhost
