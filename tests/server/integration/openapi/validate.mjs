// node validate.mjs OPENAPI_FILE SAMPLES_DIR: the OpenAPI file is valid OpenAPI 3.1, and every sample answer
// SAMPLES_DIR/<operationId>.<status>.json matches the schema its operation declares for that status.
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import YAML from "yaml";

const [descriptionPath, samples] = process.argv.slice(2);
const text = readFileSync(descriptionPath, "utf8");
const checked = await new Validator().validate(YAML.parse(text));
if (!checked.valid) {
  console.error("not valid OpenAPI:", JSON.stringify(checked.errors, null, 2));
  process.exit(1);
}
const description = YAML.parse(text);
const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema(description, "description");

const operations = {};
for (const [path, methods] of Object.entries(description.paths))
  for (const operation of Object.values(methods)) operations[operation.operationId] = operation;

const resolve = (node) => {
  while (node && node.$ref) node = node.$ref.slice(2).split("/").reduce((at, key) => at[key], description);
  return node;
};

let failures = 0;
let checkedSamples = 0;
for (const file of readdirSync(samples).filter((name) => name.endsWith(".json")).sort()) {
  const [operationId, status] = file.split(".");
  const operation = operations[operationId];
  const response = operation && resolve(operation.responses[status]);
  const schema = response && response.content["application/json"].schema;
  if (!schema) {
    console.error(`${file}: no ${status} answer of ${operationId} in the description`);
    failures++;
    continue;
  }
  const validate = ajv.compile({ $ref: "description" + schema.$ref });
  const answer = JSON.parse(readFileSync(join(samples, file), "utf8"));
  if (!validate(answer)) {
    console.error(`${file}:`, JSON.stringify(validate.errors.slice(0, 5), null, 2));
    failures++;
  }
  checkedSamples++;
}
if (checkedSamples === 0) {
  console.error("no samples");
  process.exit(1);
}
console.log(`${checkedSamples} answers checked against ${descriptionPath}; ${failures} failed`);
process.exit(failures ? 1 : 0);
