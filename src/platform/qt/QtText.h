// The program's texts are bytes: drive names come as the drive sends them and paths as the file
// system holds them. These turn them into what Qt shows and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace teskaro {

// UTF-8 where the bytes are valid UTF-8 (paths, our own texts), Latin-1 otherwise (a drive's
// 8-bit characters), so every byte shows as something.
QString ShownText(std::string_view bytes);

}  // namespace teskaro
