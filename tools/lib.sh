# Shell helpers shared by the tools/ scripts (sourced, not run).

CVX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Can this host execute 32-bit x86 code? Writes a minimal static ELF32 that
# calls exit(0) and runs it. Some virtual machines have no 32-bit code
# segment, and then Wine's 32-bit loader cannot start at all.
cvx_host_runs_i386() {
    local probe
    probe=$(mktemp /tmp/cvx-i386-probe.XXXXXX) || return 1
    python3 - "$probe" <<'PY' || { rm -f "$probe"; return 1; }
import struct, sys
code = bytes([0x31, 0xdb, 0x31, 0xc0, 0x40, 0xcd, 0x80])  # xor ebx,ebx; xor eax,eax; inc eax; int 0x80
base = 0x08048000
ehdr = struct.pack('<4sBBBBB7sHHIIIIIHHHHHH', b'\x7fELF', 1, 1, 1, 0, 0, b'\0' * 7,
                   2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
phdr = struct.pack('<IIIIIIII', 1, 0, base, base, 84 + len(code), 84 + len(code), 5, 0x1000)
with open(sys.argv[1], 'wb') as f:
    f.write(ehdr + phdr + code)
PY
    chmod +x "$probe"
    "$probe" >/dev/null 2>&1
    local rc=$?
    rm -f "$probe"
    return $rc
}

# The Windows target: CVX_ARCH if set, else i686 where the host can run it.
cvx_arch() {
    if [ -n "${CVX_ARCH:-}" ]; then echo "$CVX_ARCH"; return; fi
    if cvx_host_runs_i386; then echo i686; else echo x86_64; fi
}

# The target this host builds but does not run.
cvx_other_arch() { if [ "$1" = i686 ]; then echo x86_64; else echo i686; fi; }

# Wine loader and server for an architecture.
cvx_wine_loader() { if [ "$1" = i686 ]; then echo /usr/lib/wine/wine; else echo /usr/lib/wine/wine64; fi; }
cvx_wineserver() { if [ "$1" = i686 ]; then echo /usr/lib/wine/wineserver32; else echo /usr/lib/wine/wineserver64; fi; }
cvx_winearch() { if [ "$1" = i686 ]; then echo win32; else echo win64; fi; }

cvx_build_dir() { echo "${CVX_BUILD_DIR:-$CVX_ROOT/build}"; }

# Copies a prefix: files hard-linked, except the registry files and the
# files listed in the source's .cvx-private, which get copies of their own.
cvx_copy_prefix() {
    local src=$1 dst=$2
    cp -al "$src" "$dst" 2>/dev/null || { rm -rf "$dst"; cp -a "$src" "$dst"; return; }
    local f
    for f in "$dst"/*.reg; do cp --remove-destination "$src/$(basename "$f")" "$f"; done
    if [ -s "$src/.cvx-private" ]; then
        while IFS= read -r f; do
            cp --remove-destination -p "$src/$f" "$dst/$f"
        done < "$src/.cvx-private"
    fi
}
