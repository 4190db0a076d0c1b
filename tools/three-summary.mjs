// Loads a .glb with three.js's GLTFLoader, as a web page would (with its
// meshopt decoder for EXT_meshopt_compression), and prints what arrived as
// JSON: the scene's object names, for each mesh its name, the names of its
// geometry's attributes and the sum of every attribute's values (so that
// two files can be seen to hold the same data), and for each animation its
// name, tracks and length, with the objects an AnimationMixer playing it
// shows (scale above zero) halfway and at the end. With --values, each
// mesh also has every attribute's values as three.js reads them (normalized
// integers scaled back), element after element. An instanced mesh
// (EXT_mesh_gpu_instancing) has its number of instances.
//
//   node tools/three-summary.mjs [--values] FILE.glb
import { readFile } from 'node:fs/promises';
import { AnimationMixer, LoopOnce } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';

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
    gltf.scene.traverse((o) => {
      if (o !== gltf.scene) objects.push(o.name);
      if (o.isMesh) {
        const attributes = o.geometry.attributes;
        meshes.push({
          name: o.name,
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
    console.log(JSON.stringify({ objects, meshes, animations }));
  },
  (error) => {
    console.error(`three-summary: ${file}: ${error.message ?? error}`);
    process.exit(1);
  },
);
