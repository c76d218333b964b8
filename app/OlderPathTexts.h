/*
 * Holds, as string_view constants, the status and message texts of the external flash, NVRAM
 * family and internal ROM update paths, grouped by the path that shows them, with the shared texts
 * first and the texts added here last. Nothing here is computed: callers show these texts, or
 * append to them, exactly as they stand, so changing a letter changes what users see.
 */
#pragma once

#include <string_view>

// The boxes' caption (kMessageCaption) is the window's.
#include "app/WindowTexts.h"

// Every text the older update paths (external flash, NVRAM family, internal ROM)
// show, in one place. They are the texts their users know, letter for letter,
// misspellings and line ends included.
namespace kxt::app::texts {

// Shared by several paths.
inline constexpr std::string_view kDefaultBackupFile = "oldflash.bak";
inline constexpr std::string_view kDefaultBackupNotice = "Default backup firmware as OldFalsh.bak!";
inline constexpr std::string_view kBackingUp = "Backup ...";
inline constexpr std::string_view kBackupSuccess = "Read flash and backup success!";
inline constexpr std::string_view kStartEraseOnly = "Start Erase only!";
inline constexpr std::string_view kAllocateReadBufferError = "Allocate read buffer Error!!";
inline constexpr std::string_view kLoadDefaultFwError = "Load defaut Fw file Error!!";
inline constexpr std::string_view kProgrammingFail = "Programming Fail!!";
inline constexpr std::string_view kProgrammingSuccess = "Programming Success!!";
inline constexpr std::string_view kProgressDot = ".";
// The same words that ReadFlashWithStatus writes to the debug trace when the flash does not report
// ready; the read still goes on after that trace.
inline constexpr std::string_view kDeviceInitialNotReady = "0.1 Device initial not ready!!";

// External flash.
inline constexpr std::string_view kPowerCycleNotice =
    "Please Turn-Off the Power and Turn-On Again!";
inline constexpr std::string_view kEraseCommandFail = "Erase command fail!!";
inline constexpr std::string_view kNotReadyAfterErase = "Not ready after Erase flash success";
inline constexpr std::string_view kNotReadyAfterEraseCommand =
    "Not ready after Erase flash cmd success";
inline constexpr std::string_view kAmicTypeNotSupported = "Not Support this AMIC Flash Type!!";
inline constexpr std::string_view kReadBackErasedError = "Read Back Erased Flash Error!!";
inline constexpr std::string_view kDataNotErased = "Data not 0xff !!";
// Unlike the internal ROM's read and compare failures further down, these two end in line ends, so
// they can be followed by more status text; the panel's run outcome strips trailing line ends
// before it reports the status.
inline constexpr std::string_view kFinalReadFail = "Read Fail!!\r\n";
inline constexpr std::string_view kFinalCompareFail = "Compare Fail!!\r\n\r\n";
inline constexpr std::string_view kEraseAllFlashSuccess = "Erase flash all success!";
inline constexpr std::string_view kErasing = "Erase...";
inline constexpr std::string_view kReadBackToBackupError = "Read Back to Backup Error!!";
inline constexpr std::string_view kOpenBackupFileError = "Open Backup File Error!!";

// NVRAM family.
inline constexpr std::string_view kAllocateBuffersError = "Allocate buffers Error!!";
inline constexpr std::string_view kBackupNvramFail = "Backup NVRAM command fail!";
inline constexpr std::string_view kWriteCommandFail = "Write command fail!";

// Internal ROM.
inline constexpr std::string_view kCannotSwitchToRom = "Can't switch to internal ROM";
inline constexpr std::string_view kPreEraseError = "Error pre-erase command!!";
inline constexpr std::string_view kEraseOkStatusFail = "Erase command ok,status fail!!";
inline constexpr std::string_view kEraseOk = "Erase command ok!!";
inline constexpr std::string_view kNotErasedCorrectly = "Not Erase correctly!";
inline constexpr std::string_view kRomReadFail = "Read Fail!!";
inline constexpr std::string_view kRomCompareFail = "Compare Fail!!";
inline constexpr std::string_view kProgramAndCompareSuccess = "Programming & Compare Success!!";
inline constexpr std::string_view kReadBackAfterEraseFail = "Read Back after Erase fail!!";
inline constexpr std::string_view kEraseAllRomSuccess = "Erase All success!!";
inline constexpr std::string_view kReadRomFail = "Read ROM fail!!";
inline constexpr std::string_view kSaveRomFileFail = "Read ROM Suceess, but save to file fail!!";

// Our own, for the cases where the older tools said nothing or went wrong.
inline constexpr std::string_view kImageTooLargeForPages = "Fw file too large for this page size!!";
inline constexpr std::string_view kRomImageTooLarge = "Fw file larger than 64KB!!";
// Ends in a colon and a space so that further text can be appended after it in the status field.
inline constexpr std::string_view kNvramCopyNotSaved = "Save NVRAM to file fail!! Nothing erased: ";
// Ends in a space so the saved file's name can follow it; the NVRAM family's update names that
// file in the status field when it fails after erasing has begun.
inline constexpr std::string_view kNvramCopySavedAs = "NVRAM saved as ";

}  // namespace kxt::app::texts
