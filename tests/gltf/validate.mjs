// Runs the Khronos glTF validator over glTF and GLB files:
//   node validate.mjs FILE...
// Prints one line a file with its counts, and each error and warning; exits
// 1 when any file has an error or a warning, 2 when a file cannot be read.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');

let failed = false;
for (const file of process.argv.slice(2)) {
    let bytes;
    try {
        bytes = new Uint8Array(await readFile(file));
    } catch (error) {
        console.log(`${file}: cannot be read: ${error.message}`);
        process.exit(2);
    }
    const report = await validator.validateBytes(bytes, {
        uri: path.basename(file),
        externalResourceFunction: (uri) =>
            readFile(path.join(path.dirname(file), decodeURIComponent(uri))).then(
                (data) => new Uint8Array(data)),
    });
    const { numErrors, numWarnings, numInfos, numHints } = report.issues;
    console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ` +
                `${numHints} hints`);
    for (const message of report.issues.messages)
        if (message.severity <= 1)
            console.log(`  ${message.code} ${message.pointer ?? ''}: ${message.message}`);
    if (numErrors > 0 || numWarnings > 0)
        failed = true;
}
process.exit(failed ? 1 : 0);
