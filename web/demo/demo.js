// The demo page: enrolment (three touches) and verification through the
// capture service, with the live preview and the minutiae of each capture.
import { KvOpticalClient, KvError, resultText, EXTRACTION_TEXTS } from '../kvoptical-web.js';

const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const canvas = /** @type {HTMLCanvasElement} */ ($('preview'));
const context = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));

// What each result code means for the person at the sensor.
const ADVICE = {
  [-1]: 'The sensor is not there any more: refresh the list.',
  [-2]: 'Cancelled.',
  [-3]: 'No finger was seen in time (or it stayed on the sensor): touch the sensor and try again.',
  [-4]: 'The sensor reported a failure: unplug it and plug it in again.',
  [-5]: 'The sensor could not be read while waiting for the lift: try again.',
  [-10]: 'There is no such sensor.',
  [-11]: 'Another capture is running on this sensor: wait for it or cancel it.',
  [-12]: 'The capture service is not running.',
  [-13]: 'The capture service did not answer.',
  [-14]: 'The capture service did not understand the request: update it.',
};

const params = new URLSearchParams(location.search);
const serviceInput = /** @type {HTMLInputElement} */ ($('service'));
serviceInput.value = params.get('service') ?? 'http://127.0.0.1:8181';
let client = new KvOpticalClient(serviceInput.value);

/** @type {{name: string, template: string}[]} */
const people = JSON.parse(localStorage.getItem('kvoptical-demo-people') ?? '[]');
/** @type {AbortController | null} */
let running = null;

function status(text) {
  $('status').textContent = text;
}

function logEvent(text) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()} ${text}`;
  $('events').prepend(item);
}

function result(outcome, text, code = null) {
  const element = $('result');
  element.dataset.outcome = outcome;
  element.dataset.code = code === null ? '' : String(code);
  element.textContent = text;
}

/** A failure in words: the library's text and what to do. */
function explain(error) {
  if (error instanceof KvError) {
    if (error.code === null) {
      return error.status === 0
        ? `Cannot reach the capture service at ${client.baseUrl}, or it does not allow this page (origin ${location.origin}).`
        : `The capture service refused: ${error.message} (HTTP ${error.status}).`;
    }
    return `${resultText(error.code)} (${error.code}). ${ADVICE[error.code] ?? ''}`.trim();
  }
  return String(error);
}

function showPeople() {
  const select = /** @type {HTMLSelectElement} */ ($('person'));
  select.replaceChildren(...people.map((person, i) => new Option(person.name, String(i))));
  /** @type {HTMLButtonElement} */ ($('verify')).disabled = running !== null || people.length === 0;
}

function busy(controller) {
  running = controller;
  for (const id of ['enrol', 'verify', 'refresh']) /** @type {HTMLButtonElement} */ ($(id)).disabled = controller !== null;
  /** @type {HTMLButtonElement} */ ($('cancel')).disabled = controller === null;
  if (!controller) showPeople();
}

function drawPng(base64) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => {
      context.drawImage(image, 0, 0);
      resolve(image);
    };
    image.src = `data:image/png;base64,${base64}`;
  });
}

/** The capture's minutiae over its image: circles for endings, squares for bifurcations. */
function drawMinutiae(minutiae) {
  context.lineWidth = 1.5;
  for (const m of minutiae) {
    const colour = m.type === 'bifurcation' ? '#1f5fd0' : '#d0202a';
    context.strokeStyle = colour;
    context.beginPath();
    if (m.type === 'bifurcation') context.rect(m.x - 3, m.y - 3, 6, 6);
    else context.arc(m.x, m.y, 3.5, 0, 2 * Math.PI);
    const radians = (m.direction * Math.PI) / 180;
    context.moveTo(m.x + 3.5 * Math.cos(radians), m.y + 3.5 * Math.sin(radians));
    context.lineTo(m.x + 12 * Math.cos(radians), m.y + 12 * Math.sin(radians));
    context.stroke();
  }
}

function onEvent(event) {
  switch (event.type) {
    case 'waiting': status('Place your finger on the sensor.'); logEvent('waiting for a finger'); break;
    case 'frame': drawPng(event.png); break;
    case 'finger': status('Finger seen.'); logEvent('finger seen'); break;
    case 'lift': status(event.prompt); logEvent(`prompt: ${event.prompt}`); break;
    case 'done': logEvent(`done: ${event.result} (${event.message})`); break;
  }
}

/** One capture with preview; the template's text, or an error thrown. */
async function captureOnce(signal, waitForLift) {
  const sensor = Number(/** @type {HTMLSelectElement} */ ($('sensor')).value || 0);
  $('quality').textContent = '';
  const captured = await client.capture({ sensor, limitMs: 15000, waitForLift, language: 2, onEvent, signal });
  await drawPng(captured.image.png);
  const template = captured.template;
  if (template.result !== 0) {
    throw new Error(`The image gives no template: ${EXTRACTION_TEXTS[template.result] ?? template.message}. Touch the sensor again, flatter.`);
  }
  drawMinutiae(template.minutiae ?? []);
  $('quality').textContent = `${template.minutiae?.length ?? 0} minutiae, quality ${template.quality}`;
  return { template: template.base64, png: captured.image.png };
}

async function listSensors() {
  client = new KvOpticalClient(serviceInput.value);
  const select = /** @type {HTMLSelectElement} */ ($('sensor'));
  try {
    const { sensors } = await client.listSensors();
    select.replaceChildren(...sensors.map((s) => new Option(`Sensor ${s.index}${s.serial ? ` (${s.serial})` : ''}`, String(s.index))));
    const first = sensors[0];
    $('sensor-details').textContent = first
      ? `${sensors.length} sensor(s). ${first.version ?? ''} ${first.logo ?? ''}`.trim()
      : 'No sensor is attached.';
    status(sensors.length ? 'Ready.' : 'Attach a sensor and refresh.');
    result('none', '');
  } catch (error) {
    select.replaceChildren();
    $('sensor-details').textContent = '';
    status('No capture service.');
    result('error', explain(error), error instanceof KvError ? error.code : null);
  }
}

async function enrolPerson() {
  const name = /** @type {HTMLInputElement} */ ($('name')).value.trim();
  if (!name) {
    result('error', 'Type the name of the person to enrol.');
    return;
  }
  const controller = new AbortController();
  busy(controller);
  result('none', '');
  $('touches').replaceChildren();
  try {
    const templates = [];
    for (let touch = 1; touch <= 3; ++touch) {
      status(`Touch ${touch} of 3: place your finger on the sensor.`);
      const captured = await captureOnce(controller.signal, true);
      templates.push(captured.template);
      const thumbnail = new Image();
      thumbnail.src = `data:image/png;base64,${captured.png}`;
      thumbnail.alt = `touch ${touch}`;
      $('touches').append(thumbnail);
    }
    status('Combining the three touches…');
    const template = await client.enrol(templates);
    people.push({ name, template });
    localStorage.setItem('kvoptical-demo-people', JSON.stringify(people));
    result('enrolled', `${name} is enrolled.`, 0);
    status('Ready.');
  } catch (error) {
    const code = error instanceof KvError ? error.code : null;
    const text = code === -1 && error.status === 200
      ? 'The three touches do not match one another: enrol again with the same finger.'
      : explain(error);
    result('error', `Enrolment failed: ${text}`, code);
    status('Ready.');
  } finally {
    busy(null);
  }
}

async function verifyPerson() {
  const person = people[Number(/** @type {HTMLSelectElement} */ ($('person')).value)];
  if (!person) return;
  const controller = new AbortController();
  busy(controller);
  result('none', '');
  try {
    status(`${person.name}: place your finger on the sensor.`);
    const captured = await captureOnce(controller.signal, false);
    status('Asking the service…');
    const match = await client.verify(person.template, captured.template);
    if (match) result('match', `Verified: this is ${person.name}.`, 0);
    else result('no-match', `Not ${person.name}: the finger does not match.`, -1);
    status('Ready.');
  } catch (error) {
    result('error', `Verification failed: ${explain(error)}`, error instanceof KvError ? error.code : null);
    status('Ready.');
  } finally {
    busy(null);
  }
}

$('refresh').addEventListener('click', listSensors);
serviceInput.addEventListener('change', listSensors);
$('enrol').addEventListener('click', enrolPerson);
$('verify').addEventListener('click', verifyPerson);
$('cancel').addEventListener('click', () => running?.abort());
showPeople();
busy(null);
listSensors();
