// Makes a picture of several species side by side from verdix's own
// previews, such as docs/images/plants.png:
//
//   node tools/plant-picture.mjs [--verdix PATH] [--size WxH] [--columns N] OUT.png SPECIES...
//
// Each species is grown by verdix (default build/bin/verdix) in a
// temporary directory and previewed at WxH (default 240x320); the previews
// are laid out in rows of N (default: all in one row).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
let verdix = path.join(root, 'build', 'bin', 'verdix');
let size = '240x320';
let columns = 0;
while (args.length && args[0].startsWith('--')) {
  const option = args.shift();
  const value = args.shift();
  if (option === '--verdix') verdix = path.resolve(value);
  else if (option === '--size') size = value;
  else if (option === '--columns') columns = Number(value);
  else throw new Error(`unknown option ${option}`);
}
const [out, ...species] = args;
if (!out || species.length === 0) {
  console.error('usage: node tools/plant-picture.mjs [--verdix PATH] [--size WxH] [--columns N] OUT.png SPECIES...');
  process.exit(2);
}
if (!columns) columns = species.length;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// 8-bit RGB, not interlaced: what verdix writes.
function readPng(file) {
  const bytes = readFileSync(file);
  let width = 0, height = 0, at = 8;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) throw new Error(`${file}: not 8-bit RGB`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * 3;
  const rgb = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 3 ? rgb[y * stride + x - 3] : 0;
      const b = y > 0 ? rgb[(y - 1) * stride + x] : 0;
      const c = x >= 3 && y > 0 ? rgb[(y - 1) * stride + x - 3] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rgb[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, rgb };
}

function writePng(file, { width, height, rgb }) {
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) {
    raw[y * (stride + 1)] = 1;  // Sub: left neighbours, good for flat backgrounds
    for (let x = 0; x < stride; ++x)
      raw[y * (stride + 1) + 1 + x] = (rgb[y * stride + x] - (x >= 3 ? rgb[y * stride + x - 3] : 0)) & 0xff;
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('sRGB', Buffer.from([0])),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}

const work = mkdtempSync(path.join(tmpdir(), 'verdix-species-'));
try {
  const tiles = species.map((t) => {
    execFileSync(verdix, ['--quiet', '-t', t, '--preview', `species${t}.png`, '--size', size], {
      cwd: work,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    return readPng(path.join(work, `species${t}.png`));
  });
  const [w, h] = [tiles[0].width, tiles[0].height];
  const rows = Math.ceil(tiles.length / columns);
  const sheet = { width: w * columns, height: h * rows, rgb: Buffer.alloc(w * columns * h * rows * 3) };
  // Empty places take the background of the first preview.
  for (let i = 0; i < sheet.width * sheet.height; ++i) tiles[0].rgb.copy(sheet.rgb, i * 3, 0, 3);
  tiles.forEach((tile, i) => {
    const x0 = (i % columns) * w, y0 = Math.floor(i / columns) * h;
    for (let y = 0; y < h; ++y)
      tile.rgb.copy(sheet.rgb, ((y0 + y) * sheet.width + x0) * 3, y * w * 3, (y + 1) * w * 3);
  });
  writePng(out, sheet);
} finally {
  rmSync(work, { recursive: true, force: true });
}
