// "plugin:fs|…": the files the web application reads and writes (attachments it saves, exported
// logs, cached bytes). Every path passes the capability's file scope (capability.h) before it is
// touched, and is then reached from its scope folder without following links (scoped_open.h); a
// path may be given relative to a known folder with `baseDir` (known_folders.h), and is absolute
// otherwise. The file that places the user folders is never changed.
//
//   read_file        {path, baseDir?}                     → base64 of the bytes
//   read_text_file   {path, baseDir?}                     → text
//   write_file       {path, data (base64), baseDir?, append?} → null
//   write_text_file  {path, data (text), baseDir?, append?}   → null
//   exists           {path, baseDir?}                     → bool
//   mkdir            {path, baseDir?, recursive?}         → null
//   remove           {path, baseDir?, recursive?}         → null
//   rename           {oldPath, newPath, oldBaseDir?, newBaseDir?} → null
//   stat             {path, baseDir?}                     → {isFile, isDirectory, isSymlink, size, mtime}
//   read_dir         {path, baseDir?}                     → [{name, isFile, isDirectory, isSymlink}]
//   write_private_file {path (relative), data (base64)}   → the file's absolute path
//
// `write_private_file` writes below the private attachment folder (known_folders.h,
// attachments_folder): folders 0700 and files 0600, each part of `path` one plain name. The other
// commands reach that folder too, by its path or with baseDir "attachments".
//
// Writes go to a temporary file beside the target that is renamed over it, so a reader never sees
// half a file and a failed write leaves the old one.
#pragma once

#include "platform/services/plugins.h"

namespace dariv {

Plugin fs_plugin();

// The checked canonical path named by `args[path_key]` (and `args[base_key]` when present).
Result<std::filesystem::path> scoped_path_arg(const Json& args, std::string_view path_key, std::string_view base_key,
                                              const std::filesystem::path& app_data_dir);

}  // namespace dariv
