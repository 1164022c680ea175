# A stand-in for the face server that follows a plan, for the client's tests. Standard library
# only. Arguments: PLAN LOG. PLAN is a JSON object:
#   {"start": [actions], "replies": [[actions], ...]}
# "start" runs before the first request is read, by every server started on the plan; the n-th
# request line in LOG (counted over every server started on it, so a restarted server goes on
# with the plan) is answered by the n-th list of "replies". Past the plan, a ping gets {"pong": true} and any
# other request {"id": its id, "w": 1, "h": 1, "faces": []}. Actions:
#   {"out": "text"}   written to standard output as is (no newline added) and flushed
#   {"replies": [r, ...]}  reply lines to the request being answered, all in one write: each r
#                     is a detection reply whose "id" is the request's plus r's "idOffset" (0
#                     when absent; 1 names the next request, which has not been made yet), its
#                     other keys added to {"w": 1, "h": 1, "faces": []}
#   {"err": "hex"}    bytes written to standard error and flushed
#   {"sleep": s}      seconds
#   {"exit": code}    ends at once, whatever was written so far
#   {"closeInput": true}  closes its standard input: the client's next write finds no reader
#   {"fds": true}     writes "fds" and the numbers of its open descriptors to standard error
#   {"child": s, "pidFile": path}  starts "sleep s", which shares its standard output and
#                     error, and writes the child's pid to the file; with "ownSession": true
#                     the child leaves the server's process group
import json
import os
import subprocess
import sys
import time


def reply_line(request, planned):
    reply = {"id": request.get("id", 0) + planned.get("idOffset", 0), "w": 1, "h": 1, "faces": []}
    reply.update({k: v for k, v in planned.items() if k != "idOffset"})
    return json.dumps(reply) + "\n"


def run(actions, request=None):
    for action in actions:
        if "out" in action:
            sys.stdout.buffer.write(action["out"].encode("utf-8"))
            sys.stdout.buffer.flush()
        if "replies" in action:
            text = "".join(reply_line(request or {}, r) for r in action["replies"])
            sys.stdout.buffer.write(text.encode("utf-8"))
            sys.stdout.buffer.flush()
        if "err" in action:
            sys.stderr.buffer.write(bytes.fromhex(action["err"]))
            sys.stderr.buffer.flush()
        if "sleep" in action:
            time.sleep(action["sleep"])
        if "closeInput" in action:
            os.close(0)
        if "fds" in action:
            open_fds = []
            for fd in range(1024):
                try:
                    os.fstat(fd)
                    open_fds.append(str(fd))
                except OSError:
                    pass
            sys.stderr.buffer.write(("fds " + " ".join(open_fds) + "\n").encode())
            sys.stderr.buffer.flush()
        if "child" in action:
            child = subprocess.Popen(["/bin/sleep", str(action["child"])], stdin=subprocess.DEVNULL,
                                     start_new_session=action.get("ownSession", False))
            with open(action["pidFile"], "w", encoding="utf-8") as f:
                f.write(str(child.pid))
        if "exit" in action:
            os._exit(action["exit"])


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        plan = json.load(f)
    log_path = sys.argv[2]
    run(plan.get("start", []))
    replies = plan.get("replies", [])
    try:
        with open(log_path, "rb") as log:
            n = sum(1 for _ in log)
    except FileNotFoundError:
        n = 0
    for line in sys.stdin.buffer:
        with open(log_path, "ab") as log:
            log.write(line if line.endswith(b"\n") else line + b"\n")
        n += 1
        try:
            request = json.loads(line)
        except ValueError:
            request = {}
        if n <= len(replies):
            run(replies[n - 1], request)
            continue
        if request.get("ping") is True:
            reply = {"pong": True}
        else:
            reply = {"id": request.get("id"), "w": 1, "h": 1, "faces": []}
        sys.stdout.buffer.write((json.dumps(reply) + "\n").encode("utf-8"))
        sys.stdout.buffer.flush()


if __name__ == "__main__":
    main()
