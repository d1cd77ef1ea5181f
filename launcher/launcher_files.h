// The system's own file pickers, and their self-test for scripted runs.
#pragma once

// 1 when the picker self-test was asked for and ran, else 0.
int launcher_file_picker_selftest();
