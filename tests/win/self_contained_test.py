"""Every Windows executable we ship is a PE32+ file that needs no DLL beyond those every Windows
installation has: no MinGW runtime, no OpenSSL or curl DLL beside it."""

import re
import subprocess
import sys

SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "gdiplus.dll", "imm32.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "winmm.dll", "ws2_32.dll", "wininet.dll", "iphlpapi.dll", "secur32.dll", "normaliz.dll",
    "wldap32.dll", "dwmapi.dll",
}


def check(executable, gui):
    kind = subprocess.run(["file", "-b", executable], capture_output=True, text=True,
                          check=True).stdout
    expected = "PE32+ executable (GUI) x86-64" if gui else "PE32+ executable (console) x86-64"
    assert kind.startswith(expected), f"{executable}: {kind.strip()}"
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", executable], capture_output=True,
                          text=True, check=True).stdout
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    foreign = sorted(dlls - SYSTEM_DLLS)
    assert not foreign, f"{executable} needs DLLs outside Windows: {foreign}"
    print(f"{executable}: {expected}; imports {sorted(dlls)}")


def main(args):
    for arg in args:
        gui = arg.startswith("gui:")
        check(arg.split(":", 1)[1], gui)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
