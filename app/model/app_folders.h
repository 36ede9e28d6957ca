// Where the application keeps and finds things: the per-user Application
// Support folder (shared with the signature store), the user materials
// folder, and the resources folder with its build-tree fallback.
#pragma once

#include "project_renderer.h"

#include <QString>

namespace AppFolders {

// The per-user Application Support folder: the XDG data home, or without one
// a private per-user folder (mode 0700) that only this user can reach. It is
// the folder that holds "VESK TOLV/signatures" of the signature store, so
// both always agree. Empty when no private folder can be had.
QString applicationSupport();

// "VESK RASK/materials" under applicationSupport(); not created here. Empty
// without an Application Support folder.
QString userMaterialsFolder();

// The resources rule with its inputs given: `resources` when it is an
// existing folder; else, when the looks root is a folder named "assets"
// (the build tree's <ancestor>/assets), the looks root; else empty.
QString resourcesFor(const QString& resources, const LooksRoot& root);

// resourcesFor(ProjectRenderer::resourcesFolder(), root).
QString resourcesFolder(const LooksRoot& root);

}  // namespace AppFolders
