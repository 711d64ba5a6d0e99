// @ts-check
/**
 * kvoptical-web: the web capture API of kvcapture-service for pages in a
 * browser. The service runs on the same computer as the browser
 * (`kvcapture-service --http 127.0.0.1:PORT`) and owns the fingerprint
 * sensors; a page captures through it, and its application server decides
 * who is who (`verify` and `identify` answer only when the operator allows
 * matching in the service).
 *
 * Every failure is a {@link KvError} carrying the library's result code
 * (`code`, null where the library had no say) and the HTTP status.
 *
 * @module kvoptical-web
 */

/** The texts of the library's result codes (the SDK reference's). */
export const RESULT_TEXTS = Object.freeze({
  0: 'success',
  [-1]: 'no sensor at this index, or it failed to open',
  [-2]: 'the capture was cancelled',
  [-3]: 'no finger within the time limit, or the finger was not lifted within it',
  [-4]: 'the sensor reported a failure',
  [-5]: 'an image read failed while waiting for the finger to be lifted',
  [-10]: 'device index outside 0 to 15',
  [-11]: 'a capture already runs on this sensor',
  [-12]: 'the capture service is not reachable',
  [-13]: 'the capture service did not reply',
  [-14]: 'the capture service did not understand the request',
});

/** The texts of the feature extraction's results (`template.result` of a capture). */
export const EXTRACTION_TEXTS = Object.freeze({
  0: 'success',
  1: 'too little finger on the sensor',
  2: 'no usable minutiae, or too poor a quality',
});

export const KV_ERR_CANCELLED = -2;
export const KV_ERR_BUSY = -11;
export const KV_ERR_SERVICE_UNREACHABLE = -12;

/**
 * The text of a result code.
 * @param {number | null} code
 * @returns {string}
 */
export function resultText(code) {
  if (code === null || code === undefined) return 'no result code';
  return RESULT_TEXTS[/** @type {keyof typeof RESULT_TEXTS} */ (code)] ?? `result ${code}`;
}

/** A failure of the capture service or of the library behind it. */
export class KvError extends Error {
  /**
   * @param {string} message
   * @param {{code?: number | null, status?: number, cause?: unknown}} [details]
   */
  constructor(message, { code = null, status = 0, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'KvError';
    /** The library's result code, or null. @type {number | null} */
    this.code = code;
    /** The HTTP status, 0 when the service could not be reached or refused this page. @type {number} */
    this.status = status;
  }
}

/**
 * @typedef {object} Sensor
 * @property {number} index
 * @property {string | null} version  the sensor's version bytes as text
 * @property {string | null} serial
 * @property {string | null} logo
 * @property {number} result          0, or why version, serial or logo could not be read (e.g. -11 while capturing)
 * @property {string} message
 */

/**
 * @typedef {object} Minutia
 * @property {number} x          in image pixels (0 to 255)
 * @property {number} y          in image pixels (0 to 303)
 * @property {number} direction  degrees from the +x axis towards +y (down)
 * @property {'ending' | 'bifurcation'} type
 */

/**
 * @typedef {object} Capture
 * @property {{width: number, height: number, png: string}} image  the PNG in Base64 (256 x 304, grey)
 * @property {{result: number, message: string, base64: string | null, quality?: number, minutiae?: Minutia[]}} template
 *           the feature template's 344-character Base64 text, when the extraction's result is 0
 * @property {string} [record]  the finger image record in Base64, when asked for
 */

/**
 * @typedef {object} CaptureEvent
 * @property {'ready' | 'waiting' | 'frame' | 'finger' | 'lift' | 'done'} type
 * @property {number} sensor
 * @property {string} [png]      frame: a preview frame, PNG in Base64
 * @property {boolean} [finger]  frame: the presence test's answer
 * @property {'finger' | 'lift'} [phase]  frame: waiting for the finger or for its lift
 * @property {string} [prompt]   lift: the prompt in the asked language
 * @property {number} [result]   done: the capture's result code
 * @property {string} [message]  done
 */

/**
 * @typedef {object} CaptureOptions
 * @property {number} [sensor]       device index (0)
 * @property {number} [limitMs]      time limit of each waiting phase in milliseconds (10000; 0 waits without limit)
 * @property {boolean} [waitForLift] wait until the finger is lifted (false)
 * @property {number} [language]     lift prompt: 1 Chinese, any other English (2)
 * @property {boolean} [record]      also the finger image record (false)
 * @property {(event: CaptureEvent) => void} [onEvent]  the capture's events and preview frames
 * @property {AbortSignal} [signal]  cancels the capture
 */

const CAPTURE_EVENTS = ['waiting', 'frame', 'finger', 'lift', 'done'];
const ABORT_GRACE_MS = 3000;

/** A client of one capture service. */
export class KvOpticalClient {
  /**
   * @param {string} [baseUrl]  the service, e.g. "http://127.0.0.1:8181"
   */
  constructor(baseUrl = 'http://127.0.0.1:8181') {
    this.baseUrl = baseUrl.replace(/\/+$/, '');
  }

  /**
   * The sensors the service owns.
   * @param {{signal?: AbortSignal}} [options]
   * @returns {Promise<{count: number, sensors: Sensor[]}>}
   */
  async listSensors({ signal } = {}) {
    const body = await this.#request('GET', '/v1/sensors', undefined, signal);
    return { count: body.count, sensors: body.sensors };
  }

  /**
   * Captures one image: resolves with the image, its feature template and its
   * minutiae; rejects with a KvError whose code is the capture's result (-2
   * after the signal aborted it, -3 no finger in time, -11 the sensor is busy...).
   * @param {CaptureOptions} [options]
   * @returns {Promise<Capture>}
   */
  async capture({ sensor = 0, limitMs = 10000, waitForLift = false, language = 2, record = false, onEvent,
                  signal } = {}) {
    checkIndex(sensor);
    if (!Number.isInteger(limitMs) || limitMs < 0) throw new TypeError('limitMs: a whole number of milliseconds, 0 or more');
    if (onEvent !== undefined && typeof onEvent !== 'function') throw new TypeError('onEvent: a function');
    if (signal?.aborted) throw cancelled(signal.reason);

    const events = onEvent ? await this.#followEvents(sensor, onEvent) : null;
    // The signal asks the service to cancel; the capture then ends with -2.
    // Should the service not answer, the request itself is given up.
    const request = new AbortController();
    let timer;
    const onAbort = () => {
      this.cancel(sensor).catch(() => {});
      timer = setTimeout(() => request.abort(), ABORT_GRACE_MS);
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      const body = await this.#request('POST', `/v1/sensors/${sensor}/capture`,
        { timeLimitMs: limitMs, waitForLift, language, record }, request.signal);
      return { image: body.image, template: body.template, ...(body.record ? { record: body.record } : {}) };
    } catch (error) {
      if (request.signal.aborted) throw cancelled(signal?.reason);
      throw error;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      events?.close();
    }
  }

  /**
   * Asks the capture running on the sensor to stop. Resolves with the
   * library's result: 0, or -11 when no capture ran.
   * @param {number} [sensor]
   * @returns {Promise<number>}
   */
  async cancel(sensor = 0) {
    checkIndex(sensor);
    const body = await this.#request('POST', `/v1/sensors/${sensor}/cancel`, undefined, undefined, [KV_ERR_BUSY]);
    return body.result;
  }

  /**
   * The enrolment template of three feature templates of one finger.
   * @param {string[]} templates  three 344-character Base64 texts
   * @returns {Promise<string>}   the enrolment template's text
   */
  async enrol(templates) {
    if (!Array.isArray(templates) || templates.length !== 3 || !templates.every(isTemplateText))
      throw new TypeError('enrol: three template texts of 344 characters');
    const body = await this.#request('POST', '/v1/enrol', { templates });
    return body.template;
  }

  /**
   * Whether a feature template comes from the finger of an enrolment
   * template (the service must allow matching).
   * @param {string} enrolled
   * @param {string} probe
   * @returns {Promise<boolean>}
   */
  async verify(enrolled, probe) {
    if (!isTemplateText(enrolled) || !isTemplateText(probe)) throw new TypeError('verify: two template texts of 344 characters');
    const body = await this.#request('POST', '/v1/verify', { enrolled, probe }, undefined, [-1]);
    return body.match;
  }

  /**
   * The enrolled templates a probe matches, best first (the service must
   * allow matching).
   * @param {string} probe
   * @param {{id: number, template: string}[]} gallery
   * @param {{securityLevel?: number, maxCandidates?: number}} [options]
   * @returns {Promise<{id: number, score: number}[]>}
   */
  async identify(probe, gallery, { securityLevel = 3, maxCandidates = 1 } = {}) {
    if (!isTemplateText(probe) || !Array.isArray(gallery)) throw new TypeError('identify: a template text and a gallery');
    const body = await this.#request('POST', '/v1/identify', { probe, gallery, securityLevel, maxCandidates });
    return body.candidates;
  }

  /**
   * @param {string} method
   * @param {string} path
   * @param {object} [json]
   * @param {AbortSignal} [signal]
   * @param {number[]} [accepted]  result codes that are answers, not failures
   */
  async #request(method, path, json, signal, accepted = []) {
    /** @type {Response} */
    let response;
    try {
      response = await fetch(this.baseUrl + path, {
        method,
        signal,
        headers: json === undefined ? undefined : { 'Content-Type': 'application/json' },
        body: json === undefined ? undefined : JSON.stringify(json),
      });
    } catch (error) {
      if (signal?.aborted) throw error;
      // The browser does not say whether nothing answered or the service
      // refused this page's origin.
      throw new KvError('cannot reach the capture service at ' + this.baseUrl +
        ', or it does not allow pages of this origin', { code: null, status: 0, cause: error });
    }
    /** @type {any} */
    let body;
    try {
      body = await response.json();
    } catch (error) {
      throw new KvError(`the capture service answered ${response.status} without JSON`, { status: response.status, cause: error });
    }
    const code = typeof body?.result === 'number' ? body.result : null;
    if (!response.ok || (code !== 0 && !accepted.includes(/** @type {number} */ (code))))
      throw new KvError(body?.message ?? resultText(code), { code, status: response.status });
    return body;
  }

  /**
   * Opens the sensor's event stream and resolves once it is listening.
   * @param {number} sensor
   * @param {(event: CaptureEvent) => void} onEvent
   * @returns {Promise<{close: () => void}>}
   */
  #followEvents(sensor, onEvent) {
    if (typeof EventSource === 'undefined') throw new TypeError('onEvent needs EventSource (a browser)');
    const source = new EventSource(`${this.baseUrl}/v1/sensors/${sensor}/events`);
    for (const type of CAPTURE_EVENTS)
      source.addEventListener(type, (event) => onEvent({ type, ...JSON.parse(/** @type {MessageEvent} */ (event).data) }));
    return new Promise((resolve) => {
      const ready = () => resolve({ close: () => source.close() });
      source.addEventListener('ready', ready, { once: true });
      // Without events the capture goes on all the same.
      source.addEventListener('error', ready, { once: true });
    });
  }
}

/** @param {unknown} reason */
function cancelled(reason) {
  return new KvError(resultText(KV_ERR_CANCELLED), { code: KV_ERR_CANCELLED, cause: reason });
}

/** @param {number} sensor */
function checkIndex(sensor) {
  if (!Number.isInteger(sensor) || sensor < 0 || sensor > 15) throw new TypeError('sensor: an index from 0 to 15');
}

/** @param {unknown} text */
function isTemplateText(text) {
  return typeof text === 'string' && text.length === 344;
}

let defaultClient = new KvOpticalClient();

/**
 * Where the module's functions below find the service.
 * @param {string} baseUrl
 */
export function connect(baseUrl) {
  defaultClient = new KvOpticalClient(baseUrl);
  return defaultClient;
}

/** @param {{signal?: AbortSignal}} [options] */
export const listSensors = (options) => defaultClient.listSensors(options);
/** @param {CaptureOptions} [options] */
export const capture = (options) => defaultClient.capture(options);
/** @param {number} [sensor] */
export const cancel = (sensor) => defaultClient.cancel(sensor);
/** @param {string[]} templates */
export const enrol = (templates) => defaultClient.enrol(templates);
/** @param {string} enrolled @param {string} probe */
export const verify = (enrolled, probe) => defaultClient.verify(enrolled, probe);
/** @param {string} probe @param {{id: number, template: string}[]} gallery @param {{securityLevel?: number, maxCandidates?: number}} [options] */
export const identify = (probe, gallery, options) => defaultClient.identify(probe, gallery, options);
