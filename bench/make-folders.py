#!/usr/bin/env python3
"""Makes a disk-like folder tree for bench_folders: about 50,000 folders six levels deep.

    bench/make-folders.py DIR

Levels 1 to 6 branch 10, 6, 6, 6, 6 and 3 ways (54,430 folders). Every folder on the sixth
level holds two camera files and their sidecars (empty files, named as a card names them);
every fifth one on the fifth level also holds a camera JPEG; a few folders reach a seventh
level, and each top folder has a hidden folder and a recycle bin beside it, so the walk meets
what it must leave out. DIR is emptied first only when it holds a tree made by this script.
"""
import os
import shutil
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    marker = os.path.join(root, ".bench-folders")
    if os.path.exists(root):
        if not os.path.exists(marker):
            sys.exit(f"{root} exists and was not made by this script")
        shutil.rmtree(root)
    os.makedirs(root)
    open(marker, "w").close()
    branching = [10, 6, 6, 6, 6, 3]
    folders = photos = 0

    def touch(path):
        with open(path, "w"):
            pass

    def make(parent, level, index):
        nonlocal folders, photos
        for i in range(branching[level - 1]):
            name = f"{2015 + i}" if level == 1 else f"{level}-{i:02d}"
            path = os.path.join(parent, name)
            os.mkdir(path)
            folders += 1
            if level == 6:
                for n in range(2):
                    touch(os.path.join(path, f"IMG_{n:04d}.CR3"))
                    touch(os.path.join(path, f"IMG_{n:04d}.xmp"))
                photos += 2
                if index % 97 == 0:
                    deep = os.path.join(path, "mas")
                    os.mkdir(deep)
                    touch(os.path.join(deep, "IMG_9999.CR3"))
            else:
                if level == 5 and index % 5 == 0:
                    touch(os.path.join(path, "IMG_0001.JPG"))
                    photos += 1
                make(path, level + 1, index * 7 + i)
            if level == 1:
                os.makedirs(os.path.join(path, ".oculta", "x"))
                os.makedirs(os.path.join(path, "$RECYCLE.BIN", "y"))

    make(root, 1, 0)
    print(f"{folders} folders, {photos} photos within six levels, in {root}")


if __name__ == "__main__":
    main()
