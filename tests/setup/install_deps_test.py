# The installer that run.sh and test.sh share (cmake/install-deps.sh), run against stand-ins
# for dpkg, apt-get and sudo, with a lock file of the test's own held by this process as
# another program holds apt's on a fresh Debian. Arguments: the installer's path.
#
# While the lock is held the installer says so in Spanish and runs no apt-get; once it is let
# go, "update" and "install" run, both told to wait for dpkg's lock. A lock never let go makes
# it give up after its time, in Spanish, without running apt-get.
import fcntl
import os
import select
import subprocess
import sys
import tempfile
import time

WAITING = "Otro programa está usando apt"


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


def start(installer, folder, wait):
    stand_ins = os.path.join(folder, "bin")
    os.makedirs(stand_ins, exist_ok=True)
    write_program(os.path.join(stand_ins, "dpkg"), "exit 1\n")  # every package is missing
    calls = os.path.join(folder, "apt-get.log")
    write_program(os.path.join(stand_ins, "apt-get"), 'echo "$*" >> "%s"\n' % calls)
    write_program(os.path.join(stand_ins, "sudo"), 'exec "$@"\n')
    env = dict(os.environ, PATH=stand_ins + ":" + os.environ["PATH"], HOME=folder,
               ZUN_APT_LOCKS=os.path.join(folder, "lock"), ZUN_APT_WAIT=str(wait))
    command = 'set -euo pipefail; source "$0"; zun_install_missing paquete-que-falta'
    process = subprocess.Popen(["bash", "-c", command, installer], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return process, calls


def read_until(process, text, seconds):
    """The output up to the line holding `text`, or all of it when the process ends first."""
    seen = b""
    deadline = time.monotonic() + seconds
    while text.encode() not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if not ready:
            continue
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
    return seen.decode("utf-8", "replace")


def calls_of(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def fail(message):
    print("FALLA: " + message)
    sys.exit(1)


def waits_then_installs(installer):
    with tempfile.TemporaryDirectory() as folder:
        holder = open(os.path.join(folder, "lock"), "w")
        fcntl.lockf(holder, fcntl.LOCK_EX)
        process, calls = start(installer, folder, 120)
        seen = read_until(process, WAITING, 60)
        if WAITING not in seen:
            process.kill()
            fail("no dijo que esperaba a apt:\n" + seen)
        if "(proceso %d)" % os.getpid() not in seen:
            fail("no nombró al proceso que tiene el bloqueo:\n" + seen)
        if calls_of(calls):
            fail("corrió apt-get con el bloqueo tomado: %s" % calls_of(calls))
        holder.close()
        rest = process.communicate(timeout=60)[0].decode("utf-8", "replace")
        if process.returncode != 0:
            fail("terminó con %d:\n%s%s" % (process.returncode, seen, rest))
        expected = ["-o DPkg::Lock::Timeout=120 update -q",
                    "-o DPkg::Lock::Timeout=120 install -y -q paquete-que-falta"]
        if calls_of(calls) != expected:
            fail("apt-get corrió %s, no %s" % (calls_of(calls), expected))


def gives_up_in_time(installer):
    with tempfile.TemporaryDirectory() as folder:
        holder = open(os.path.join(folder, "lock"), "w")
        fcntl.lockf(holder, fcntl.LOCK_EX)
        process, calls = start(installer, folder, 1)
        output = process.communicate(timeout=60)[0].decode("utf-8", "replace")
        holder.close()
        if process.returncode == 0:
            fail("siguió con el bloqueo tomado:\n" + output)
        if "apt sigue ocupado" not in output or "después de 1 segundo;" not in output:
            fail("no dijo por qué se detuvo:\n" + output)
        if calls_of(calls):
            fail("corrió apt-get con el bloqueo tomado: %s" % calls_of(calls))


def says_waits_in_spanish(installer):
    cases = [(1, "1 segundo"), (45, "45 segundos"), (60, "1 minuto"), (89, "1 minuto"),
             (90, "2 minutos"), (120, "2 minutos"), (1200, "20 minutos")]
    for seconds, expected in cases:
        said = subprocess.run(["bash", "-c", 'source "$0"; zun_wait_text "$1"', installer,
                               str(seconds)], capture_output=True, text=True, timeout=30)
        if said.stdout.strip() != expected:
            fail("%d segundos se leen «%s», no «%s»" % (seconds, said.stdout.strip(), expected))


def main():
    installer = sys.argv[1]
    says_waits_in_spanish(installer)
    waits_then_installs(installer)
    gives_up_in_time(installer)
    print("ok")


if __name__ == "__main__":
    main()
