// Why writing a file may have failed, told in the words a person needs: the disk is full, or the file
// reached the size limit the shell set (ulimit -f). Asked after a run or an edit failed.
#pragma once

#include <cstdint>
#include <string>

// A sentence (ending in ".\n") naming the cause, or nothing when neither explains the failure.
// `freeBytes` and `sizeLimit` are what the system says (UINT64_MAX: unknown / no limit); the overload
// without them asks it.
// `shown` is the name the sentence uses (the output's, for its hidden file).
std::wstring writeFailure(const std::wstring& shown, uint64_t fileSize, uint64_t freeBytes, uint64_t sizeLimit);
std::wstring writeFailure(const std::string& path, const std::wstring& shown);
