// The Open command: choose an image, read its record, accept it only for the selected drive.
#pragma once

#include <string>
#include <string_view>

#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"

namespace teskaro {

inline constexpr std::string_view OpenDialogFilter = "DOWNLOAD FILE(*.BIN)|*.BIN";
inline constexpr std::string_view FileNotOpenedText = "File Not Opened!!";
inline constexpr std::string_view DifferentModelText = "Different Model !!";

// The file-name part of a path (after the last '/'), with a to z upper-cased.
std::string DisplayName(std::string_view path);
// Upper-cases a to z and leaves every other byte alone.
std::string UpperCaseAscii(std::string_view text);

// Opens path into state.FlashFile and reads its record. Returns false when the file can't be
// opened or has no readable record; FlashFileSize is then 0.
bool OpenAndReadImage(FlashState& state, const std::string& path);

void ToolButton1Click(FlashState& state, FormPort& form, Platform& platform);

}  // namespace teskaro
