#!/usr/bin/python3
# Zunvera's face server: finds the faces of one embedded JPEG per request and describes each
# with a box, its height, a sharpness and an embedding. It speaks only through its pipes: one
# JSON object per line on standard input, one reply line per request on standard output,
# diagnostics on standard error. It opens no socket, downloads nothing and runs no code it
# reads; run it as `python3 -I caras-servidor.py` so PYTHONPATH cannot put other modules first.
#
# Requests:
#   {"ping": true}  ->  {"pong": true}
#   {"id": 1, "file": "/ruta/IMG_1.CR3", "offset": 1234, "size": 5678, "orientation": 6}
#     ->  {"id": 1, "w": 4000, "h": 6000, "faces": [{"bbox": [l, t, r, b], "alto": .., "score": ..,
#          "nitidez": .., "emb": [..]}]}
# A request that cannot be served gets {"error": "..."} (without "faces", with the request's id
# when it had one) and the server goes on.

import json
import math
import os
import stat
import sys

# Caps every decode before OpenCV allocates; read by OpenCV's codecs at decode time.
MAX_PIXELS = 120_000_000
os.environ["OPENCV_IO_MAX_IMAGE_PIXELS"] = str(MAX_PIXELS)

try:
    import cv2  # noqa: E402
    import numpy as np  # noqa: E402
except ImportError as missing:
    # Without an answer to its ping the client reports the engine as not responding.
    sys.stderr.write(f"falta python3-opencv para {sys.executable}: {missing}\n")
    sys.exit(1)

MAX_LINE = 1 << 20  # request line, newline included
MAX_JPEG = 64 << 20
DETECT_SIDE = 1024  # longest side of the grey copy the cascades look at

YUNET = "face_detection_yunet_2022mar.onnx"
SFACE = "face_recognition_sface_2021dec.onnx"

CASCADES = ("/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades")


def log(text):
    # Bytes: the locale's encoding may not be UTF-8, the client's reading is.
    sys.stderr.buffer.write((text + "\n").encode("utf-8"))
    sys.stderr.buffer.flush()


class BadRequest(Exception):
    pass


# --- Request checks ----------------------------------------------------------------------------


def integer_field(request, key):
    value = request.get(key)
    # bool is an int in Python; true is not an offset.
    if not isinstance(value, int) or isinstance(value, bool):
        raise BadRequest(f"campo {key} no es un entero")
    return value


def checked_request(request):
    if not isinstance(request, dict):
        raise BadRequest("la petición no es un objeto")
    request_id = integer_field(request, "id")
    path = request.get("file")
    if not isinstance(path, str) or not path or "\0" in path:
        raise BadRequest("campo file no es una ruta")
    offset = integer_field(request, "offset")
    size = integer_field(request, "size")
    orientation = integer_field(request, "orientation")
    if not 1 <= orientation <= 8:
        raise BadRequest("orientación fuera de 1…8")
    if offset < 0:
        raise BadRequest("offset negativo")
    if not 0 < size <= MAX_JPEG:
        raise BadRequest("tamaño fuera de 1 byte…64 MiB")
    return request_id, path, offset, size, orientation


def read_jpeg(path, offset, size):
    # O_NONBLOCK: a FIFO under the photo's name must not hang the open.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise BadRequest(f"no se pudo abrir el archivo: {e.strerror}") from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise BadRequest("no es un archivo común")
        if offset > info.st_size or size > info.st_size - offset:
            raise BadRequest("el JPEG cae fuera del archivo")
        data = bytearray()
        while len(data) < size:
            chunk = os.pread(fd, size - len(data), offset + len(data))
            if not chunk:
                raise BadRequest("el archivo terminó antes de tiempo")
            data += chunk
    except OSError as e:
        raise BadRequest(f"no se pudo leer el archivo: {e.strerror}") from None
    finally:
        os.close(fd)
    if data[:2] != b"\xff\xd8":
        raise BadRequest("los bytes no son un JPEG")
    return bytes(data)


# Frame headers; C4, C8 and CC share the range but are not frames.
SOF_MARKERS = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}


def jpeg_size(data):
    """The frame's (width, height) from its header, None when no frame header is found."""
    pos = 2
    n = len(data)
    while pos + 4 <= n:
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        if marker in (0x01,) or 0xD0 <= marker <= 0xD7:
            pos += 2
            continue
        length = (data[pos + 2] << 8) | data[pos + 3]
        if length < 2:
            return None
        if marker in SOF_MARKERS:
            if pos + 9 > n:
                return None
            h = (data[pos + 5] << 8) | data[pos + 6]
            w = (data[pos + 7] << 8) | data[pos + 8]
            return w, h
        if marker == 0xDA:
            return None
        pos += 2 + length
    return None


# The cascades look at 1024 px; faces are cut from a copy whose long side keeps at least this,
# decoded at 1/2, 1/4 or 1/8 by the JPEG decoder's own scaling: a 24-megapixel camera JPEG
# then costs a quarter of the time and memory, and a face of a tenth of its height still keeps
# more than the 128 px its sharpness is measured at.
KEEP_SIDE = 1536
REDUCED = ((8, cv2.IMREAD_REDUCED_COLOR_8), (4, cv2.IMREAD_REDUCED_COLOR_4), (2, cv2.IMREAD_REDUCED_COLOR_2))


def decode(data):
    """The stored picture, possibly reduced, and the frame's full width and height."""
    size = jpeg_size(data)
    if size is None or size[0] == 0 or size[1] == 0:
        raise BadRequest("el JPEG no tiene cabecera de cuadro")
    w, h = size
    if w * h > MAX_PIXELS:
        raise BadRequest("el JPEG tiene demasiados píxeles")
    flags = cv2.IMREAD_COLOR
    for factor, reduced in REDUCED:
        if max(w, h) // factor >= KEEP_SIDE:
            flags = reduced
            break
    # The orientation comes with the request; the JPEG's own EXIF turn would apply it twice.
    image = cv2.imdecode(np.frombuffer(data, np.uint8), flags | cv2.IMREAD_IGNORE_ORIENTATION)
    if image is None or image.size == 0:
        raise BadRequest("el JPEG no se pudo decodificar")
    return image, w, h


def upright(image, orientation):
    """The stored picture turned as EXIF orientation 1…8 says it is seen."""
    if orientation == 2:
        return cv2.flip(image, 1)
    if orientation == 3:
        return cv2.rotate(image, cv2.ROTATE_180)
    if orientation == 4:
        return cv2.flip(image, 0)
    if orientation == 5:
        return cv2.transpose(image)
    if orientation == 6:
        return cv2.rotate(image, cv2.ROTATE_90_CLOCKWISE)
    if orientation == 7:
        return cv2.rotate(cv2.transpose(image), cv2.ROTATE_180)
    if orientation == 8:
        return cv2.rotate(image, cv2.ROTATE_90_COUNTERCLOCKWISE)
    return image


# --- Sharpness ---------------------------------------------------------------------------------

NITIDEZ_SIDE = 128
# Laplacian variance of a face at 128 px, divided by this, gives the open scale on which 20 and
# up is sharp. Measured on the astronaut portrait (face 93 px): as is 68, recompressed at
# quality 60 55, scaled by 0.9 or 1.2 42 and 31; blurred by a Gaussian of sigma 1, 2 and 3 px
# 8, 3 and 1.
NITIDEZ_SCALE = 4.0


def sharpness(grey_face):
    face = cv2.resize(grey_face, (NITIDEZ_SIDE, NITIDEZ_SIDE), interpolation=cv2.INTER_AREA)
    variance = cv2.Laplacian(face, cv2.CV_64F).var()
    return float(variance) / NITIDEZ_SCALE


# --- Detectors ---------------------------------------------------------------------------------


def box_iou(p, q):
    x0, y0 = max(p[0], q[0]), max(p[1], q[1])
    x1, y1 = min(p[0] + p[2], q[0] + q[2]), min(p[1] + p[3], q[1] + q[3])
    inter = max(0, x1 - x0) * max(0, y1 - y0)
    union = p[2] * p[3] + q[2] * q[3] - inter
    return inter / union if union > 0 else 0.0


class CascadeFaces:
    """Faces where two of OpenCV's frontal cascades agree, with a HOG embedding.

    The HOG of an eye-aligned face tells the same face apart from another one, not one person
    from another: it is close only for nearly the same picture of a face (bursts, repeats).
    Measured against the astronaut portrait: copies shifted by 3 px 0.94, with noise of sigma 6
    0.97, recompressed at quality 60 0.94, scaled by 0.9 or 1.2 0.96 and 0.97, brightened 0.98;
    the camera man's face (cut by hand, three crops) -0.08…-0.06; the portrait mirrored 0.67.
    Bursts stay far above 0.7 and other people far under the matcher's 0.45.
    """

    EMB_SIDE = 64
    AGREE = 0.5  # least overlap (IoU) of the two cascades' boxes

    def __init__(self):
        folder = next((d for d in CASCADES if os.path.isdir(d)), None)
        if folder is None:
            raise RuntimeError("faltan las cascadas de opencv-data")
        self.default = cv2.CascadeClassifier(os.path.join(folder, "haarcascade_frontalface_default.xml"))
        self.alt2 = cv2.CascadeClassifier(os.path.join(folder, "haarcascade_frontalface_alt2.xml"))
        self.eyes = cv2.CascadeClassifier(os.path.join(folder, "haarcascade_eye.xml"))
        if self.default.empty() or self.alt2.empty() or self.eyes.empty():
            raise RuntimeError("no se pudieron cargar las cascadas de opencv-data")
        self.hog = cv2.HOGDescriptor((self.EMB_SIDE, self.EMB_SIDE), (16, 16), (8, 8), (8, 8), 9)

    def faces(self, image):
        """(x, y, w, h, score, embedding, grey face) in the picture's pixels; the score is how
        well the two cascades' boxes overlap."""
        grey = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
        h, w = grey.shape
        scale = min(1.0, DETECT_SIDE / max(h, w))
        small = grey if scale >= 1.0 else cv2.resize(grey, (max(1, round(w * scale)), max(1, round(h * scale))), interpolation=cv2.INTER_AREA)
        small = cv2.equalizeHist(small)
        options = dict(scaleFactor=1.1, minNeighbors=5, minSize=(24, 24))
        result = []
        for box in self.default.detectMultiScale(small, **options):
            best = max((box_iou(box, other) for other in self.second_opinion(small, box)), default=0.0)
            if best < self.AGREE:
                continue
            x, y, bw, bh = (float(v) / scale for v in box)
            face = self.crop(grey, x, y, bw, bh)
            if min(face.shape[:2]) < 8:
                continue
            result.append((x, y, bw, bh, float(best), self.embedding(face), face))
        return result

    def second_opinion(self, small, box):
        """The second cascade's boxes around one box of the first, in the same coordinates.

        Looking only around the first cascade's boxes, at scales near theirs, costs a fraction of
        a second pass over the whole picture."""
        x, y, w, h = (int(v) for v in box)
        h_img, w_img = small.shape
        x0, y0 = max(0, x - w // 2), max(0, y - h // 2)
        x1, y1 = min(w_img, x + w + w // 2), min(h_img, y + h + h // 2)
        side = max(w, h)
        found = self.alt2.detectMultiScale(
            small[y0:y1, x0:x1],
            scaleFactor=1.1,
            minNeighbors=5,
            minSize=(max(24, int(side * 0.6)),) * 2,
            maxSize=(int(side * 1.6) + 1,) * 2,
        )
        return [(fx + x0, fy + y0, fw, fh) for fx, fy, fw, fh in found]

    @staticmethod
    def crop(grey, x, y, w, h):
        h_img, w_img = grey.shape
        x0, y0 = max(0, int(x)), max(0, int(y))
        x1, y1 = min(w_img, int(math.ceil(x + w))), min(h_img, int(math.ceil(y + h)))
        return grey[y0:y1, x0:x1]

    def aligned(self, face):
        """The face turned so its eyes lie level, when both are found in its upper half."""
        side = 128
        face = cv2.resize(face, (side, side), interpolation=cv2.INTER_AREA)
        upper = face[: side // 2, :]
        eyes = self.eyes.detectMultiScale(upper, 1.1, 3, minSize=(12, 12))
        left = [e for e in eyes if e[0] + e[2] / 2 < side / 2]
        right = [e for e in eyes if e[0] + e[2] / 2 >= side / 2]
        if left and right:
            l = max(left, key=lambda e: e[2])
            r = max(right, key=lambda e: e[2])
            lc = (l[0] + l[2] / 2, l[1] + l[3] / 2)
            rc = (r[0] + r[2] / 2, r[1] + r[3] / 2)
            angle = math.degrees(math.atan2(rc[1] - lc[1], rc[0] - lc[0]))
            if abs(angle) <= 20:
                centre = ((lc[0] + rc[0]) / 2, (lc[1] + rc[1]) / 2)
                turn = cv2.getRotationMatrix2D(centre, angle, 1.0)
                face = cv2.warpAffine(face, turn, (side, side), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        return face

    def embedding(self, face):
        face = self.aligned(face)
        # The inner face: hair and background vary between shots more than the face does.
        m = face.shape[0] // 8
        inner = cv2.resize(face[m:-m, m:-m], (self.EMB_SIDE, self.EMB_SIDE), interpolation=cv2.INTER_AREA)
        inner = cv2.equalizeHist(inner)
        vector = self.hog.compute(inner).astype(np.float64).ravel()
        # Centred: every HOG is positive, so two unrelated faces would already score high.
        vector -= vector.mean()
        norm = np.linalg.norm(vector)
        return vector / norm if norm > 0 else vector


class OnnxFaces:
    """YuNet boxes and SFace embeddings, from model files the photographer put in place."""

    def __init__(self, folder):
        self.detector = cv2.FaceDetectorYN.create(os.path.join(folder, YUNET), "", (320, 320), 0.8, 0.3, 5000)
        self.recognizer = cv2.FaceRecognizerSF.create(os.path.join(folder, SFACE), "")

    def faces(self, image):
        h, w = image.shape[:2]
        scale = min(1.0, DETECT_SIDE / max(h, w))
        small = image if scale >= 1.0 else cv2.resize(image, (max(1, round(w * scale)), max(1, round(h * scale))), interpolation=cv2.INTER_AREA)
        self.detector.setInputSize((small.shape[1], small.shape[0]))
        _, found = self.detector.detect(small)
        grey = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
        result = []
        for row in found if found is not None else []:
            feature = self.recognizer.feature(self.recognizer.alignCrop(small, row)).astype(np.float64).ravel()
            norm = np.linalg.norm(feature)
            x, y, bw, bh = (float(v) / scale for v in row[:4])
            face = CascadeFaces.crop(grey, x, y, bw, bh)
            if min(face.shape[:2]) < 8:
                continue
            result.append((x, y, bw, bh, float(row[14]), feature / norm if norm > 0 else feature, face))
        return result


def model_folder():
    folder = os.environ.get("ZUN_FACE_MODELS")
    if not folder:
        data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
        folder = os.path.join(data, "Zunvera", "Modelos", "caras")
    if all(os.path.isfile(os.path.join(folder, name)) for name in (YUNET, SFACE)):
        return folder
    return None


def make_detector():
    folder = model_folder()
    if folder is not None:
        try:
            detector = OnnxFaces(folder)
            log(f"detector YuNet y reconocimiento SFace desde {folder}")
            return detector
        except (cv2.error, AttributeError) as e:
            log(f"no se pudieron cargar los modelos de {folder}: {e}")
    detector = CascadeFaces()
    log(
        "detector de cascadas de OpenCV sin modelos de reconocimiento: una persona se propone "
        "solo para casi la misma cara (ráfagas, repeticiones); las demás quedan sin nombre hasta "
        f"que se nombren. Con {YUNET} y {SFACE} en $ZUN_FACE_MODELS o "
        "$XDG_DATA_HOME/Zunvera/Modelos/caras/ se reconoce a las personas."
    )
    return detector


# --- Serving -----------------------------------------------------------------------------------


def detect(detector, request):
    request_id, path, offset, size, orientation = checked_request(request)
    stored, full_w, full_h = decode(read_jpeg(path, offset, size))
    image = upright(stored, orientation)
    h, w = image.shape[:2]
    faces = []
    for x, y, bw, bh, score, emb, face in detector.faces(image):
        left, top = max(0.0, x / w), max(0.0, y / h)
        right, bottom = min(1.0, (x + bw) / w), min(1.0, (y + bh) / h)
        if not (left < right and top < bottom) or face.size == 0:
            continue
        faces.append(
            {
                "bbox": [left, top, right, bottom],
                "alto": bottom - top,
                "score": score,
                "nitidez": sharpness(face),
                # Seven decimals: the client keeps 32-bit floats.
                "emb": [round(float(v), 7) for v in emb],
            }
        )
    # The size of the upright full picture, whatever size it was decoded at.
    if orientation >= 5:
        full_w, full_h = full_h, full_w
    return {"id": request_id, "w": full_w, "h": full_h, "faces": faces}


def answer(detector, line):
    try:
        request = json.loads(line.decode("utf-8"), parse_constant=lambda c: (_ for _ in ()).throw(BadRequest(c)))
    except (UnicodeDecodeError, ValueError, BadRequest, RecursionError):
        return {"error": "la petición no es JSON"}
    if isinstance(request, dict) and request.get("ping") is True and "id" not in request:
        return {"pong": True}
    try:
        return detect(detector, request)
    except BadRequest as e:
        return with_id({"error": str(e)}, request)
    except (cv2.error, MemoryError, ValueError, OverflowError) as e:
        log(f"falló la detección: {e}")
        return with_id({"error": "falló la detección"}, request)


def with_id(reply, request):
    """The reply with the request's id, when it had one: the client takes no reply without it."""
    if isinstance(request, dict):
        request_id = request.get("id")
        if isinstance(request_id, int) and not isinstance(request_id, bool):
            reply["id"] = request_id
    return reply


def lines(stream):
    """Request lines without their newline; a line over MAX_LINE comes as None, read to its end."""
    while True:
        line = stream.readline(MAX_LINE)
        if not line:
            return
        if line.endswith(b"\n"):
            yield line[:-1]
            continue
        if len(line) < MAX_LINE:
            yield line  # the last line, without a newline
            return
        # Too long: drop the rest of it without holding it.
        while True:
            rest = stream.readline(MAX_LINE)
            if not rest or rest.endswith(b"\n"):
                break
        yield None


def main():
    try:
        detector = make_detector()
    except RuntimeError as e:
        log(str(e))
        detector = None
    out = sys.stdout.buffer
    for line in lines(sys.stdin.buffer):
        if line is None:
            reply = {"error": "línea de más de 1 MiB"}
        elif detector is None:
            reply = answer(_Unavailable(), line)
        else:
            reply = answer(detector, line)
        try:
            text = json.dumps(reply, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
        except ValueError:
            text = json.dumps({"error": "la detección dio un número no finito"}, ensure_ascii=False)
        out.write((text + "\n").encode("utf-8"))
        out.flush()


class _Unavailable:
    def faces(self, image):
        raise BadRequest("faltan las cascadas de opencv-data")


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
