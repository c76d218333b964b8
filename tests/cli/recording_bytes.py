"""Reads and writes the bytes of a kxtfw recording as the program does: hex, or
"packbits:" and base64 of PackBits runs."""
import base64

PACKED = "packbits:"


def decode(text):
    if not text.startswith(PACKED):
        return bytes.fromhex(text)
    packed = base64.b64decode(text[len(PACKED):])
    out = bytearray()
    i = 0
    while i < len(packed):
        header = packed[i]
        i += 1
        if header < 128:
            out += packed[i:i + header + 1]
            i += header + 1
        elif header > 128:
            out += bytes([packed[i]]) * (257 - header)
            i += 1
    return bytes(out)


def encode(data):
    """Literal runs only: what the program reads, if not what it writes."""
    if len(data) <= 256:
        return " ".join(f"{b:02X}" for b in data)
    packed = bytearray()
    for start in range(0, len(data), 128):
        chunk = data[start:start + 128]
        packed.append(len(chunk) - 1)
        packed += chunk
    return PACKED + base64.b64encode(bytes(packed)).decode()
