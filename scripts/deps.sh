# Installs the Debian packages named in "$@" that are missing.
# Sourced by the set-up scripts; works as root or through sudo.
uled_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# libspdlog-dev: the reference of the deferred-writing benchmark (bench/ only).
# jq: the JSON-lines tests read the files back with a real JSON parser.
# libssl-dev: TLS of the collector outputs; openssl and rsyslog*: the
# collector tests make their certificates and run a real rsyslogd.
# systemd and util-linux: the journal tests run a systemd-journald of their
# own (read back with journalctl) in a mount namespace made with unshare.
ULED_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  libssl-dev openssl rsyslog rsyslog-relp rsyslog-gnutls systemd util-linux
  qt6-base-dev libgl-dev
  xvfb xauth xdotool xclip openbox wmctrl x11-utils
  logrotate jq)

# Fuzzing (fuzz/run), the sanitizer stages and the thread-safety analysis
# of CI (scripts/ci-extra.sh). clang-16: its ThreadSanitizer forgets, in a
# forked child, the threads that stayed in the parent (14's takes the
# child's new threads for them); the thread-safety stage uses it too.
ULED_FUZZ_PACKAGES=(cmake ninja-build g++ libfmt-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev)

# Locales the date-time format tests render in besides the C locale (their
# tests are skipped where a locale is missing). Generated from the locales
# package's sources, a few seconds each.
ULED_TEST_LOCALES=(de_DE en_US)
uled_generate_locales() {
  uled_install_packages locales
  local sudo="" name
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for name in "${ULED_TEST_LOCALES[@]}"; do
    locale -a 2>/dev/null | grep -qix "$name.utf-\?8" && continue
    echo "Generating the locale $name.UTF-8"
    $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8" || echo "Could not generate $name.UTF-8; its tests are skipped"
  done
}
