// Loads a .glb with three.js's GLTFLoader, as a web page would (with its
// meshopt decoder for EXT_meshopt_compression), and prints what arrived as
// JSON: the scene's object names, for each mesh its name, the names of its
// geometry's attributes and the sum of every attribute's values (so that
// two files can be seen to hold the same data), and for each animation its
// name, tracks and length, with the objects an AnimationMixer playing it
// shows (scale above zero) halfway and at the end; for each material of
// any scene the maps three.js put on it (the image's name and size, how it
// wraps), its alpha test and sides. With --values, each mesh also has
// every attribute's values as three.js reads them (normalized integers
// scaled back), element after element. An instanced mesh
// (EXT_mesh_gpu_instancing) has its number of instances.
//
// Node has no image decoder: the loader's images are taken as a browser
// takes them (each a blob fetched from its object URL) and stand in for
// themselves by the width and height of their PNG header, which is all
// that is needed to see every map arrive in place.
//
//   node tools/three-summary.mjs [--values] FILE.glb
import { readFile } from 'node:fs/promises';

globalThis.self ??= globalThis;
globalThis.createImageBitmap ??= async (blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const png = bytes.length >= 24 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
  if (!png) throw new Error('an image that is not a PNG file');
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return { width: view.getUint32(16), height: view.getUint32(20), close() {} };
};

const { AnimationMixer, LoopOnce, RepeatWrapping, ClampToEdgeWrapping } = await import('three');
const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
const { MeshoptDecoder } = await import('three/examples/jsm/libs/meshopt_decoder.module.js');

const withValues = process.argv[2] === '--values';
const file = process.argv[withValues ? 3 : 2];
if (!file) {
  console.error('usage: node tools/three-summary.mjs [--values] FILE.glb');
  process.exit(2);
}
const bytes = await readFile(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const loader = new GLTFLoader();
loader.setMeshoptDecoder(MeshoptDecoder);
loader.parse(
  buffer,
  '',
  (gltf) => {
    const objects = [];
    const meshes = [];
    const materials = new Map();
    const wrapName = (w) => (w === RepeatWrapping ? 'repeat' : w === ClampToEdgeWrapping ? 'clamp' : String(w));
    const mapOf = (texture) =>
      texture && {
        image: texture.name,
        width: texture.image?.width ?? 0,
        height: texture.image?.height ?? 0,
        wrap: [wrapName(texture.wrapS), wrapName(texture.wrapT)],
      };
    // Every scene's: the lower levels of detail stand in a second one.
    for (const scene of gltf.scenes) scene.traverse((o) => {
      if (o.isMesh && !materials.has(o.material.name)) {
        const m = o.material;
        const maps = {};
        for (const key of ['map', 'normalMap', 'alphaMap', 'roughnessMap', 'emissiveMap'])
          if (m[key]) maps[key] = mapOf(m[key]);
        materials.set(m.name, { name: m.name, maps, alphaTest: m.alphaTest, side: m.side, color: m.color.toArray() });
      }
    });
    gltf.scene.traverse((o) => {
      if (o !== gltf.scene) objects.push(o.name);
      if (o.isMesh) {
        const attributes = o.geometry.attributes;
        meshes.push({
          name: o.name,
          material: o.material.name,
          attributes: Object.keys(attributes).sort(),
          normalized: Object.keys(attributes).filter((k) => attributes[k].normalized).sort(),
          vertices: attributes.position ? attributes.position.count : 0,
          sums: Object.fromEntries(
            Object.keys(attributes).sort().map((k) => {
              const a = attributes[k];
              let sum = 0;
              for (let i = 0; i < a.count; ++i) for (let c = 0; c < a.itemSize; ++c) sum += a.getComponent(i, c);
              return [k, Number(sum.toPrecision(12))];
            }),
          ),
          indexSum: o.geometry.index ? Array.from(o.geometry.index.array).reduce((s, v) => s + v, 0) : 0,
        });
        // EXT_mesh_gpu_instancing arrives as an InstancedMesh: its copies.
        if (o.isInstancedMesh) meshes.at(-1).instances = o.count;
        if (withValues) {
          meshes.at(-1).values = Object.fromEntries(
            Object.keys(attributes).sort().map((k) => {
              const a = attributes[k];
              const values = [];
              for (let i = 0; i < a.count; ++i) for (let c = 0; c < a.itemSize; ++c) values.push(a.getComponent(i, c));
              return [k, values];
            }),
          );
        }
      }
    });
    const animations = gltf.animations.map((clip) => {
      const mixer = new AnimationMixer(gltf.scene);
      const action = mixer.clipAction(clip);
      action.setLoop(LoopOnce, 1);
      action.clampWhenFinished = true;
      action.play();
      const shown = () => {
        const names = [];
        gltf.scene.traverse((o) => {
          if (o.isMesh && o.parent && o.parent.scale.x > 0.5 && o.scale.x > 0.5) names.push(o.parent.name || o.name);
        });
        return [...new Set(names)].sort();
      };
      mixer.setTime(clip.duration / 2);
      const halfway = shown();
      mixer.setTime(clip.duration);
      return { name: clip.name, tracks: clip.tracks.length, duration: clip.duration, halfway, atEnd: shown() };
    });
    console.log(JSON.stringify({ objects, meshes, animations, materials: [...materials.values()] }));
  },
  (error) => {
    console.error(`three-summary: ${file}: ${error.message ?? error}`);
    process.exit(1);
  },
);
